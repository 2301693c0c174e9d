// DBX42ECO, the MFS generator's display: CALL "DBX42ECO" USING report block [, line or text
// area] (mfsreport.h). Lines go to standard output through DISPLAY; the statement's first line
// comes from DBX42SEQ "LNUM" on the generator's unit, and each message line also goes to
// IMSPUTLI "LINE" for the listing, each called only when it can be found. Its working storage
// holds nothing but what the program header needs, taken at the first entry; it keeps no state.
#include <unistd.h>

#include "cobgenacc.h"
#include "cobkit_prog.h"
#include "ims/common/imsmodule.h"
#include "modules/mfs/mfsreport.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();
ZK_BIND_STUB(_zKgF805);

namespace {

using namespace mfs;

enum Site { kSiteReader = kImsModuleSites, kSiteListing };
ImsNames g_names{"DBX42SEQ", "IMSPUTLI"};

constexpr uint32_t kDataSize = 8;
ZkKitProgram g_program = ims_program("DBX42ECO\0", kDataSize, g_names);
constexpr auto kParams = zk_kit_params<2>();

void display(void*, const char* line, size_t length) {
  char text[kListLine];
  std::memcpy(text, line, length);
  _zKgF805(text, static_cast<int32_t>(length));
}

bool is_terminal(void*) { return isatty(STDOUT_FILENO) == 1; }

// DBX42SEQ "LNUM" on unit 1, its 8 digits read as the number; 0 when there is no reader or the
// answer is no number.
uint32_t statement_line(void* context) {
  const ImsOps& ims = *static_cast<const ImsOps*>(context);
  unsigned char unit[kSeqUnit] = {};
  put16(unit, 1);
  char function[kSeqFunction + 1];
  std::memcpy(function, kSeqLnum, kSeqFunction);
  char status[2] = {' ', ' '};
  char digits[kSeqLineNumber];
  std::memset(digits, ' ', sizeof digits);
  unsigned char length[kSeqLineLength] = {};
  put16(length, static_cast<int16_t>(kSeqColumns));
  int32_t rc = 0;
  if (!ims_call_optional(ims, g_names, kSiteReader,
                         {ims_ref(unit, kSeqUnit), ims_ref(function, kSeqFunction),
                          ims_ref(status, 2), ims_ref(digits, kSeqLineNumber),
                          ims_ref(length, kSeqLineLength)},
                         &rc)) {
    return 0;
  }
  uint32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return n;
}

void list_line(void* context, const unsigned char* line) {
  const ImsOps& ims = *static_cast<const ImsOps*>(context);
  unsigned char request[kListRequest] = {};
  std::memcpy(request, kListLineFunction, 4);
  // Without a listing module there is no listing: the line has been shown all the same.
  ims_call_optional(ims, g_names, kSiteListing,
                    {ims_ref(request, kListRequest), ims_ref(line, kListLine)}, nullptr);
}

}  // namespace

ZK_KIT_ENTRY int32_t DBX42ECO(ZK_KIT_ARGS) {
  ims_take_data(g_program, kDataSize);
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) -> int32_t {
                      ImsOps ims = ims_module_ops(frame);
                      const EchoOps ops{&ims, display, is_terminal, statement_line, list_line};
                      return echo_request(ops, static_cast<unsigned char*>(linkage[0]),
                                          static_cast<const unsigned char*>(linkage[1]));
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(DBX42ECO)
ZK_KIT_ENTRY_NAMES_END;
