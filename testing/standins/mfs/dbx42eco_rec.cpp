// DBX42ECO, recording in place of the generator's display: each call is recorded with its
// function (the request word), the report block and the item at the function's width (a line,
// the message text area, nothing for "PCTC"); nothing is shown. A script for "ERRM" answers with
// byte patches into the report block: the severity at +10 and the quit flag at +17.
#include "imsstandin.h"
#include "modules/mfs/mfsiface.h"

ZK_KIT_MODULE();

namespace {

std::string function(const ImsCall& c) {
  const unsigned char* b = c.item(0);
  return b ? std::string(reinterpret_cast<const char*>(b), 4) : std::string();
}

uint32_t width(const ImsCall& c, int k) {
  if (k == 0) return mfs::kReportSize;
  if (c.request == mfs::kEchoMessage) return mfs::kTextArea;
  if (c.request == mfs::kEchoPercent) return 0;
  return mfs::kEchoLine;
}

int32_t act(ImsCall&) { return 0; }

constexpr ImsStandin kEcho{"DBX42ECO", 2, width, function, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(DBX42ECO, kEcho);
