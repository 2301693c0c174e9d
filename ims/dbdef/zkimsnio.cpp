// ZKIMSNIO, the system definition file module: a compiled module whose program ZKIMSNIO takes
// LIB-FUNCTION, LIB-STATUS and LIB-IO-AREA and runs the request (imsnio.h).
//
// Owns the program's header, its call-name table (the manager's entries, DBX42SET and ZKIMSIOM)
// and the working data: one low-storage block taken at the first entry and handed to the
// binding layer's first-entry initialisation as the program's data, so a CANCEL starts it afresh
// and the file control blocks' 4-byte address fields can hold the addresses inside it. The module
// exports its information record, its entry-name table and its entry, nothing else (see the
// version script).
#include "cobkit_prog.h"
#include "cobtime.h"
#include "ims/common/imsmodule.h"
#include "ims/dbdef/imsnio.h"

ZK_IMS_MODULE_STUBS();
ZK_BIND_STUB(rt_datetime_format);

namespace {

ImsNames g_names{"DBX42SET", "ZKIMSIOM"};

ZkKitProgram g_program = ims_program("ZKIMSNIO\0", sizeof(NioWork), g_names);

constexpr auto kParams = zk_kit_params<3>();

// The run time's clock: type 1 is YYMMDD, type 2 HHMMSShh.
void clock(void*, char* yymmdd, char* hhmmsshh) {
  char text[22];
  rt_datetime_format(1, text);
  std::memcpy(yymmdd, text, 6);
  rt_datetime_format(2, text);
  std::memcpy(hhmmsshh, text, 8);
}

}  // namespace

ZK_KIT_ENTRY int32_t ZKIMSNIO(ZK_KIT_ARGS) {
  ims_take_data(g_program, sizeof(NioWork));
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      const ImsOps ops = ims_module_ops(frame);
                      const NioEnv env{ops, g_names, clock};
                      return nio_request(*reinterpret_cast<NioWork*>(g_program.data), env,
                                         static_cast<const unsigned char*>(linkage[0]),
                                         static_cast<unsigned char*>(linkage[1]),
                                         static_cast<unsigned char*>(linkage[2]));
                    });
}

ZK_KIT_MODULE_INFO();

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(ZKIMSNIO)
ZK_KIT_ENTRY_NAMES_END;
