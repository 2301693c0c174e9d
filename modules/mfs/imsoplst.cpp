// IMSOPLST, the MFS operand list splitter: CALL "IMSOPLST" USING operation, operand entry,
// value, sub-list, text area, report block (mfsparse.h). An operation starting with "\" is the
// priming call: nothing is written. A fault is shown through ZKIMSMSG and DBX42ECO and answers
// 8. No state.
#include "cobkit_prog.h"
#include "ims/common/imsmodule.h"
#include "modules/mfs/mfssource.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();

namespace {

using namespace mfs;

enum Site { kSiteMessage = kImsModuleSites, kSiteEcho };
ImsNames g_names{"ZKIMSMSG", "DBX42ECO"};

constexpr uint32_t kDataSize = 8;
ZkKitProgram g_program = ims_program("IMSOPLST\0", kDataSize, g_names);
constexpr auto kParams = zk_kit_params<6>();

int32_t split(const ImsOps& ims, void** linkage) {
  const auto* operation = static_cast<const unsigned char*>(linkage[0]);
  const auto* value = static_cast<const unsigned char*>(linkage[2]);
  auto* sublist = static_cast<unsigned char*>(linkage[3]);
  if (operation && operation[0] == '\\') return 0;
  if (!value || !sublist) return 8;
  ParseMessage msg{};
  const int32_t rc = oplst_split(value, sublist, msg);
  if (rc != 0) {
    show_parse_message(ims, ParserSites{&g_names, kSiteMessage, kSiteEcho, 0}, msg,
                       static_cast<unsigned char*>(linkage[4]),
                       static_cast<unsigned char*>(linkage[5]));
  }
  return rc;
}

}  // namespace

ZK_KIT_ENTRY int32_t IMSOPLST(ZK_KIT_ARGS) {
  ims_take_data(g_program, kDataSize);
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      const ImsOps ims = ims_module_ops(frame);
                      return split(ims, linkage);
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(IMSOPLST)
ZK_KIT_ENTRY_NAMES_END;
