// cobxpsm: the fake XML module. See outside_fakes.h.
#include "cobkit.h"
#include "outside_fakes.h"

// Exports four XML entry points that share one recorder, whose address fake_recorder() hands out
// so a caller can inspect it.
ZK_KIT_MODULE();

namespace {
FakeRecorder g_recorder{};
}

ZK_KIT_ENTRY FakeRecorder* fake_recorder() { return &g_recorder; }

FAKE_RECORDING_ENTRY(g_recorder, CBL_XMLIO)
FAKE_RECORDING_ENTRY(g_recorder, CBL_XMLIO_INTERFACE)
FAKE_RECORDING_ENTRY(g_recorder, CBL_XMLPARSE_INTERFACE)
FAKE_RECORDING_ENTRY(g_recorder, CBL_XMLPARSE_EXCEPTION)
