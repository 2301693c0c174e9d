// ZKDBUJCL, the database utility job step: CALL "ZKDBUJCL" USING DBUJCL-PARM (dbujcl.h). Fills
// the step's operations with the run time's entries (the file handler, the file error report,
// file deletion, temporary names, entry look-up, the program lock) and its calls by name.
//
// Owns the program's header, its call-name table, the working storage (DbuState) taken from low
// storage at the first entry, so that a CANCEL starts it afresh and the listing's file control
// block can hold the addresses of its areas, and DBC-BUFFER, the configuration answer, kept in
// the module's static data apart from that storage. The cancel routine closes the listing when
// it is open. Exports its records and its entry only (zkdbujcl.map).
#include "cobcall.h"
#include "cobextfh.h"
#include "cobfile.h"
#include "cobkit_prog.h"
#include "cobos.h"
#include "cobthread.h"
#include "ims/common/imsmodule.h"
#include "ims/region/dbujcl.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();
ZK_BIND_STUB(EXTFH);
ZK_BIND_STUB(CBL_FILE_ERROR);
ZK_BIND_STUB(CBL_DELETE_FILE);
ZK_BIND_STUB(ow_tempnam);
ZK_BIND_STUB(zK_eloc);
ZK_BIND_STUB(CBL_THREAD_PROG_LOCK);
ZK_BIND_STUB(CBL_THREAD_PROG_UNLOCK);

namespace {

ImsNames g_names{"ZKIMSLBR.lbr", "ZKDBUJC1", "ZKDBUJC3", "MVS_JOB_STEP_RESOURCE_MGR", "ZKIMSDBU",
                 "zK_KS_IMS_DBC"};

void cancel(ProgramHeader*);

ZkKitProgram make_program() {
  ZkKitProgram p = ims_program("ZKDBUJCL\0", sizeof(DbuState), g_names);
  p.header.cancel_entry = reinterpret_cast<void*>(&cancel);
  return p;
}
ZkKitProgram g_program = make_program();
constexpr auto kParams = zk_kit_params<1>();

unsigned char g_dbc_buffer[kDbcBufferSize];

DbuState& state() { return *reinterpret_cast<DbuState*>(g_program.data); }

DbuOps dbu_ops(const ImsOps& ims) {
  return DbuOps{&ims,    &g_names,   EXTFH,   CBL_FILE_ERROR,       CBL_DELETE_FILE,
                ow_tempnam, zK_eloc, CBL_THREAD_PROG_LOCK, CBL_THREAD_PROG_UNLOCK, g_dbc_buffer};
}

void cancel(ProgramHeader*) {
  if (!g_program.data) return;
  const ImsOps ims{};  // the cancel calls nothing by name
  dbu_cancel(state(), dbu_ops(ims));
}

}  // namespace

ZK_KIT_ENTRY int32_t ZKDBUJCL(ZK_KIT_ARGS) {
  ims_take_data(g_program, sizeof(DbuState));
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      const ImsOps ims = ims_module_ops(frame);
                      const DbuOps ops = dbu_ops(ims);
                      DbuState& s = state();
                      dbu_setup(s, ops);
                      const auto* parm = ims.param_count(ims.context) > 0
                                             ? static_cast<const unsigned char*>(linkage[0])
                                             : nullptr;
                      return dbu_step(s, ops, parm);
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKDBUJCL)
ZK_KIT_ENTRY_NAMES_END;
