// IMSMACOP, the MFS statement parser: CALL "IMSMACOP" USING text, parsed statement, text area,
// report block (mfsparse.h). A text starting with "\" is a priming line (80 characters read);
// the parsed statement is then blanked. A statement's fault is shown through ZKIMSMSG and
// DBX42ECO and answers 8. The FMT label's first 6 characters stay in the working storage taken
// at the first entry, for the cursor positions each DPAGE hands to MFSCURS; a CANCEL (the
// generator's, after each member) forgets them.
#include "cobkit_prog.h"
#include "ims/common/imsmodule.h"
#include "modules/mfs/mfssource.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();

namespace {

using namespace mfs;

enum Site { kSiteMessage = kImsModuleSites, kSiteEcho, kSiteCursors };
ImsNames g_names{"ZKIMSMSG", "DBX42ECO", "MFSCURS"};

struct MacopState {
  char format[6];
  StatementCursors cursors;
};

ZkKitProgram g_program = ims_program("IMSMACOP\0", sizeof(MacopState), g_names);
constexpr auto kParams = zk_kit_params<4>();

MacopState& state() { return *reinterpret_cast<MacopState*>(g_program.data); }

int32_t parse(const ImsOps& ims, void** linkage) {
  const auto* text = static_cast<const unsigned char*>(linkage[0]);
  auto* parsed = static_cast<unsigned char*>(linkage[1]);
  auto* area = static_cast<unsigned char*>(linkage[2]);
  auto* block = static_cast<unsigned char*>(linkage[3]);
  if (!text) return 8;
  if (text[0] == '\\') {
    if (parsed) {
      std::memset(parsed, ' ', kParsedStatement);
      put16(parsed + kParsedCount, 0);
    }
    return macop_priming(text);
  }
  if (!parsed) return 8;
  const ParserSites sites{&g_names, kSiteMessage, kSiteEcho, kSiteCursors};
  MacopState& s = state();
  ParseMessage msg{};
  int32_t rc = macop_parse(text, parsed, msg, &s.cursors);
  if (rc == 0 && std::memcmp(parsed + kParsedOperation, "FMT     ", 8) == 0) {
    std::memcpy(s.format, parsed + kParsedLabel, 6);
  } else if (rc == 0 && std::memcmp(parsed + kParsedOperation, "DPAGE   ", 8) == 0) {
    if (s.format[0] == 0) std::memset(s.format, ' ', 6);
    if (!store_cursors(ims, sites, s.format, parsed + kParsedLabel, s.cursors)) {
      std::memcpy(msg.id, kMsgTooManyCursors, 4);
      std::memset(msg.var1, ' ', kMsgVar);
      std::memcpy(msg.var1, parsed + kParsedLabel, 8);
      std::memset(msg.var2, ' ', kMsgVar);
      rc = 8;
    }
  }
  if (rc != 0) show_parse_message(ims, sites, msg, area, block);
  return rc;
}

}  // namespace

ZK_KIT_ENTRY int32_t IMSMACOP(ZK_KIT_ARGS) {
  ims_take_data(g_program, sizeof(MacopState));
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      const ImsOps ims = ims_module_ops(frame);
                      return parse(ims, linkage);
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(IMSMACOP)
ZK_KIT_ENTRY_NAMES_END;
