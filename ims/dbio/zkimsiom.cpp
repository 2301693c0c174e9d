// ZKIMSIOM, the database I/O module: a compiled module on the binding layer whose one program
// takes the request and the file control block and runs them through the module's logic
// (iom.h). The logic reaches the outside through the operations filled here: the shared IMS
// operations, EXTFH, the time of day of generated code and the virtual-heap files, all bound
// through the binding layer.
//
// Owns the program's header, its call-name table and its working storage, the module-wide state,
// taken from low storage at the first entry (so a CANCEL starts it afresh, and the module's own
// control block has a 4-byte address). Exports its records and its entry, nothing else.
#include "cobextfh.h"
#include "cobgenacc.h"
#include "cobheap.h"
#include "cobkit_prog.h"
#include "ims/common/imsmodule.h"
#include "ims/dbio/iom.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();
ZK_BIND_STUB(EXTFH);
ZK_BIND_STUB(_zKgF802);
ZK_BIND_STUB(CBL_OPEN_VFILE);
ZK_BIND_STUB(CBL_CLOSE_VFILE);
ZK_BIND_STUB(CBL_READ_VFILE);
ZK_BIND_STUB(CBL_WRITE_VFILE);

namespace {

ImsNames g_names{IOM_SITE_NAMES};
static_assert(kIomSiteEnd - kIomSiteStart == 17, "one name per site");

ZkKitProgram g_program = ims_program("ZKIMSIOM\0", sizeof(IomState), g_names);
constexpr auto kParams = zk_kit_params<2>();

void time_of_day(char* hhmmsshh) { _zKgF802(hhmmsshh, 8); }

}  // namespace

ZK_KIT_ENTRY int32_t ZKIMSIOM(ZK_KIT_ARGS) {
  ims_take_data(g_program, sizeof(IomState));
  return zk_kit_run(
      g_program, kParams.data(), ZK_KIT_ARGV_FIRST(2),
      [](void** linkage, ProgramFrame& frame) -> int32_t {
        if (!linkage[0]) return 0;  // no request: nothing to do
        const IomOps ops{ims_module_ops(frame), EXTFH,          time_of_day,    CBL_OPEN_VFILE,
                         CBL_CLOSE_VFILE,       CBL_READ_VFILE, CBL_WRITE_VFILE};
        auto* state = reinterpret_cast<IomState*>(g_program.data);
        return iom_request(*state, ops, g_names, static_cast<unsigned char*>(linkage[0]),
                           static_cast<unsigned char*>(linkage[1]));
      },
      false);
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSIOM)
ZK_KIT_ENTRY_NAMES_END;
