// DLIAIBX, the DL/I call interface module: a compiled module on the binding layer whose entry
// AIBTDLI runs one DL/I call in the AIB form (dliaib.h), and whose program entry DLIAIBX, the one
// a CALL of the module's name reaches, only enters and leaves the program.
//
// Owns the program's header, its call-name table (aib_names) and the working data: one
// low-storage block taken at the first entry and handed to the binding layer's first-entry
// initialisation as the program's data, so that a CANCEL starts it afresh and the substitute I/O
// PCB in it has an address that fits AIB offset 76. The module exports its information record,
// its entry-name table and the two entries, nothing else (see the version script). Calls run
// at once on several threads; the program takes no lock (dliaib.h says what is shared).
#include "cobgenacc.h"
#include "cobkit_prog.h"
#include "cobproginf.h"
#include "ims/common/imsentry.h"
#include "ims/interfaces/dliaib.h"

ZK_IMS_MODULE_STUBS();
ZK_BIND_STUB(_zKgF813);
ZK_BIND_STUB(_zKgF811);
ZK_BIND_STUB(CBL_GET_PROGRAM_INFO);

namespace {

ZkKitProgram g_program =
    ims_program("DLIAIBX\0AIBTDLI\0", sizeof(AibModuleData), aib_names());

constexpr auto kParams = zk_kit_params<19>();

// DISPLAY name UPON ENVIRONMENT-NAME, ACCEPT field FROM ENVIRONMENT-VALUE.
void op_env_read(void*, const char* name, unsigned char* field, uint32_t length) {
  char display[32];
  std::memset(display, ' ', sizeof display);
  std::memcpy(display, name, std::strlen(name));
  _zKgF813(display, sizeof display);
  _zKgF811(reinterpret_cast<char*>(field), static_cast<int32_t>(length));
}

int32_t op_program_info(void*, int32_t function, ProgramInfoParams* block, char* name,
                        uint32_t* length) {
  return CBL_GET_PROGRAM_INFO(function, block, name, length);
}

constexpr AibOps kAibOps{op_env_read, op_program_info};

// The working data, started when the loader has just (re)initialised it.
AibModuleData& data() {
  auto& d = *reinterpret_cast<AibModuleData*>(g_program.data);
  if (!d.ready) aib_data_start(d);
  return d;
}

}  // namespace

ZK_KIT_ENTRY int32_t AIBTDLI(ZK_KIT_ARGS) {
  return ims_entry(g_program, sizeof(AibModuleData), kParams.data(), ZK_KIT_ARGV,
                   [](void** linkage, const ImsOps& ops) {
                     return aib_call(data(), ops, kAibOps, linkage);
                   });
}

// Entry and exit only.
ZK_KIT_ENTRY int32_t DLIAIBX(ZK_KIT_ARGS) {
  return ims_enter_leave(g_program, sizeof(AibModuleData), ZK_KIT_ARGV, [] { data(); });
}

ZK_KIT_MODULE_INFO();

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(DLIAIBX)
ZK_KIT_NAME(AIBTDLI)
ZK_KIT_ENTRY_NAMES_END;
