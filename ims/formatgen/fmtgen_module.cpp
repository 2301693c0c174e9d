// FMTGEN, phase 1 of the MFS format generator: CALL "FMTGEN" USING source name (79),
// MFS-GEN-BLOCK, an item not used, MFS-OPTION-TABLE, MFS-REPORT-BLOCK, table list (fmtgen.h).
// Fills the logic's operations with the support modules by name, CBL_WRITE_VFILE and the
// console's DISPLAY.
//
// Owns the program's header, its call-name table and the working storage (FmtState) taken from
// low storage at the first entry, so that a CANCEL starts the module afresh (listing flag, echo
// setting and progress back to their first-call values). Calls must not overlap; the module
// takes no lock. Exports its records and its entry only (fmtgen.map).
#include "cobgenacc.h"
#include "cobheap.h"
#include "cobkit_prog.h"
#include "ims/common/imsmodule.h"
#include "ims/formatgen/fmtgen.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();
ZK_BIND_STUB(CBL_WRITE_VFILE);
ZK_BIND_STUB(_zKgF805);
ZK_BIND_STUB(_zKgF806);

namespace {

ImsNames g_names{FMT_CALL_NAMES};

ZkKitProgram g_program = ims_program("FMTGEN\0", sizeof(FmtState), g_names);
constexpr auto kParams = zk_kit_params<6>();

int heap_write(uint16_t handle, uint32_t offset, uint32_t length, const void* buffer) {
  return CBL_WRITE_VFILE(handle, offset, length, buffer);
}

void console(const char* text, uint32_t length, bool line_end) {
  char line[256];
  if (length > sizeof line) length = sizeof line;
  std::memcpy(line, text, length);
  if (line_end) {
    _zKgF805(line, static_cast<int32_t>(length));
  } else {
    _zKgF806(line, static_cast<int32_t>(length));
  }
}

}  // namespace

ZK_KIT_ENTRY int32_t FMTGEN(ZK_KIT_ARGS) {
  ims_take_data(g_program, sizeof(FmtState));
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      // The driver's items the run cannot go without.
                      if (!linkage[0] || !linkage[1] || !linkage[3] || !linkage[4]) return 12;
                      const ImsOps ims = ims_module_ops(frame);
                      const FmtOps ops{&ims, &g_names, heap_write, console};
                      const FmtCall call{static_cast<const char*>(linkage[0]),
                                         static_cast<unsigned char*>(linkage[1]),
                                         static_cast<const unsigned char*>(linkage[3]),
                                         static_cast<unsigned char*>(linkage[4]),
                                         static_cast<const unsigned char*>(linkage[5])};
                      FmtState& s = *reinterpret_cast<FmtState*>(g_program.data);
                      return fmt_run(s, ops, call);
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(FMTGEN)
ZK_KIT_ENTRY_NAMES_END;
