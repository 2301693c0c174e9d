// ZKIMSDI3, the DBD library I/O module: a compiled module on the binding layer whose programs
// ZKIMSDI3 (DBDGEN2.DAT) and DBDDATF2 (DBDGEN2F.DAT) take LIB-FUNCTION, LIB-STATUS and
// LIB-IO-AREA and run the call (di3.h).
//
// Owns the program's header, its call-name table (the manager's entries, DBX42SET, ZKIMSIOM and
// DBX42CAN, one cell per CALL site), the clock SETD reads, and the working data Di3Work: one
// low-storage block taken at the first entry of either program and handed to the binding layer's
// first-entry initialisation as the program's data, so that a CANCEL starts it afresh and the
// addresses in the file control blocks fit their 4-byte fields. The module exports its
// information record, its entry-name table and its two entries, nothing else (see the version
// script). Calls of both entries are kept apart by the manager's thread lock (di3.h).
#include <cstring>

#include "cobkit_prog.h"
#include "cobtime.h"
#include "ims/common/imsmodule.h"
#include "ims/dbdef/di3.h"

ZK_IMS_MODULE_STUBS();
ZK_BIND_STUB(rt_datetime_format);

namespace {

ImsNames g_names{"DBX42SET", "ZKIMSIOM", "DBX42CAN"};

ZkKitProgram g_program = ims_program("ZKIMSDI3\0DBDDATF2\0", sizeof(di3::Di3Work), g_names);

constexpr auto kParams = zk_kit_params<3>();

// The run time's clock: type 1 is YYMMDD, type 2 HHMMSShh.
void clock(char* yymmdd, char* hhmmsshh) {
  char text[22];
  rt_datetime_format(1, text);
  std::memcpy(yymmdd, text, 6);
  rt_datetime_format(2, text);
  std::memcpy(hhmmsshh, text, 8);
}

}  // namespace

ZK_KIT_ENTRY int32_t ZKIMSDI3(ZK_KIT_ARGS) {
  ims_take_data(g_program, sizeof(di3::Di3Work));
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV_FIRST(3),
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      const ImsOps ops = ims_module_ops(frame);
                      auto& w = *reinterpret_cast<di3::Di3Work*>(g_program.data);
                      return di3::di3_request(w, ops, g_names,
                                              static_cast<unsigned char*>(linkage[0]),
                                              static_cast<unsigned char*>(linkage[1]),
                                              static_cast<unsigned char*>(linkage[2]), clock);
                    });
}

// The second DBD data entry, on the same working data.
ZK_KIT_ENTRY int32_t DBDDATF2(ZK_KIT_ARGS) {
  ims_take_data(g_program, sizeof(di3::Di3Work));
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV_FIRST(3),
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      const ImsOps ops = ims_module_ops(frame);
                      auto& w = *reinterpret_cast<di3::Di3Work*>(g_program.data);
                      return di3::f2_request(w, ops, g_names,
                                             static_cast<unsigned char*>(linkage[0]),
                                             static_cast<unsigned char*>(linkage[1]),
                                             static_cast<unsigned char*>(linkage[2]));
                    });
}

ZK_KIT_MODULE_INFO();

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSDI3)
ZK_KIT_NAME(DBDDATF2)
ZK_KIT_ENTRY_NAMES_END;
