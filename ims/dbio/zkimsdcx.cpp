// ZKIMSDCX, the data-capture exit manager: a compiled module on the binding layer whose one
// program takes a DCX-REQUEST and runs it through the module's logic (dcx.h). The logic reaches
// the outside through the operations filled here: the shared IMS operations, the time of day of
// generated code, the virtual-heap files of the definitions cache and EXTFH for the log of
// deleted segments, bound through the binding layer.
//
// Owns the program's header, its call-name table and its working storage, the module-wide state,
// taken from low storage at the first entry (so the blocks in it fit 4-byte address fields and a
// CANCEL starts the module afresh). Exports its records and its entry, nothing else.
#include "cobextfh.h"
#include "cobgenacc.h"
#include "cobheap.h"
#include "cobkit_prog.h"
#include "ims/common/imsmodule.h"
#include "ims/dbio/dcx.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();
ZK_BIND_STUB(EXTFH);
ZK_BIND_STUB(_zKgF802);
ZK_BIND_STUB(CBL_OPEN_VFILE);
ZK_BIND_STUB(CBL_CLOSE_VFILE);
ZK_BIND_STUB(CBL_READ_VFILE);
ZK_BIND_STUB(CBL_WRITE_VFILE);

namespace {

ImsNames g_names{DCX_SITE_NAMES};
static_assert(kDcxSiteEnd - kDcxSiteEnq == 14, "one name per site");

ZkKitProgram g_program = ims_program("ZKIMSDCX\0", sizeof(DcxState), g_names);
constexpr auto kParams = zk_kit_params<1>();

void time_of_day(char* hhmmsshh) { _zKgF802(hhmmsshh, 8); }

}  // namespace

ZK_KIT_ENTRY int32_t ZKIMSDCX(ZK_KIT_ARGS) {
  ims_take_data(g_program, sizeof(DcxState));
  return zk_kit_run(
      g_program, kParams.data(), ZK_KIT_ARGV,
      [](void** linkage, ProgramFrame& frame) -> int32_t {
        if (!linkage[0]) return 0;  // no request: nothing to do
        const DcxOps ops{ims_module_ops(frame), time_of_day,    CBL_OPEN_VFILE, CBL_CLOSE_VFILE,
                         CBL_READ_VFILE,        CBL_WRITE_VFILE, EXTFH};
        auto* state = reinterpret_cast<DcxState*>(g_program.data);
        return dcx_request(*state, ops, g_names, static_cast<unsigned char*>(linkage[0]));
      },
      false);
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSDCX)
ZK_KIT_ENTRY_NAMES_END;
