// MFSCURS, the cursor positions of the MFS generator's device pages: CALL "MFSCURS" USING
// request, cursor block (mfssource.h). The positions live in the working storage taken at the
// first entry; the generator never cancels this module, so a page's positions outlive the
// member that gave them until a DPAGE of the same format and page clears them.
#include "cobkit_prog.h"
#include "ims/common/imsmodule.h"
#include "modules/mfs/mfssource.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();

namespace {

using namespace mfs;

ImsNames g_names{};
ZkKitProgram g_program = ims_program("MFSCURS\0", sizeof(CursState), g_names);
constexpr auto kParams = zk_kit_params<2>();

}  // namespace

ZK_KIT_ENTRY int32_t MFSCURS(ZK_KIT_ARGS) {
  ims_take_data(g_program, sizeof(CursState));
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame&) -> int32_t {
                      auto* request = static_cast<unsigned char*>(linkage[0]);
                      auto* block = static_cast<unsigned char*>(linkage[1]);
                      if (request && block) {
                        curs_request(*reinterpret_cast<CursState*>(g_program.data), request,
                                     block);
                      }
                      return 0;
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(MFSCURS)
ZK_KIT_ENTRY_NAMES_END;
