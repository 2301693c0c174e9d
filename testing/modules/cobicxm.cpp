// cobicxm: the fake intermediate-code executor. See outside_fakes.h.
#include <cstdio>

#include "cobkit.h"
#include "outside_fakes.h"
#include "rts/io/rtfsys.h"
#include "rts/loader/lddisk.h"

ZK_KIT_MODULE();

namespace {

FakeRecorder g_recorder{};

// Entries and names are static because the loader is handed pointers to them. Slots are not
// reused, so an entry given out earlier keeps its contents.
constexpr int kMaxPrograms = 8;
EntryRecord g_entries[kMaxPrograms];
char g_names[kMaxPrograms][260];
int g_used = 0;

}  // namespace

ZK_KIT_ENTRY FakeRecorder* fake_recorder() { return &g_recorder; }

ZK_KIT_ENTRY int32_t icxm_program() {
  ++g_recorder.program_runs;
  return kIcxmProgramAnswer;
}

// Takes the file: its path recorded, the file closed, an entry of its base name answered.
ZK_KIT_ENTRY int zKt_ld_int_load(ThreadContext*, LoadProbe* probe, const FsStatInfo*) {
  LoadStatus* status = probe->status;
  // Loads are counted without limit but only the first four paths are kept: a fifth makes the
  // count 5 and stores nothing.
  int at = g_recorder.loads++;
  if (at < 4) std::snprintf(g_recorder.loaded[at], sizeof g_recorder.loaded[at], "%s", status->name);
  if (probe->file) probe->file->ops->close(probe->file);
  probe->file = nullptr;
  // Once the slots are used up the answer is 0, with the file already closed and found and status
  // left as they were.
  if (g_used >= kMaxPrograms) return 0;
  // "/a/b/PROG.int" gives "PROG.int"; a name with no slash is taken whole.
  const char* base = std::strrchr(status->name, '/');
  std::snprintf(g_names[g_used], sizeof g_names[g_used], "%s", base ? base + 1 : status->name);
  EntryRecord& e = g_entries[g_used++];
  e = EntryRecord{};
  e.name = g_names[g_used - 1];
  e.address = reinterpret_cast<void*>(&icxm_program);
  e.flags = kEntryProgram | kEntryDirectCall;
  e.name_length = static_cast<uint32_t>(std::strlen(e.name));
  probe->found = &e;
  status->status = 0;
  status->rts_error = 0;
  return 1;
}

FAKE_RECORDING_ENTRY(g_recorder, _zKiD7B5)
FAKE_RECORDING_ENTRY(g_recorder, zK_xe_onecycle)
FAKE_RECORDING_ENTRY(g_recorder, _zKiD790)
FAKE_RECORDING_ENTRY(g_recorder, cob_db_runquery)
FAKE_RECORDING_ENTRY(g_recorder, zKt_xe_int_drt_resolve)
