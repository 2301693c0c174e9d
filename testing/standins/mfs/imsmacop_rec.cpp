// IMSMACOP, recording in place of the MFS statement parser: each call is recorded with the text
// (80 characters for a priming line, else 40 lines of 72), the parsed statement, the text area
// and the report block; nothing is parsed. A script answers its result and byte patches (the
// quit flag at report block +17, a parsed statement); unscripted the answer is 0.
#include "imsstandin.h"
#include "modules/mfs/mfsiface.h"

ZK_KIT_MODULE();

namespace {

uint32_t width(const ImsCall& c, int k) {
  switch (k) {
    case 0: return c.item(0)[0] == '\\' ? mfs::kPrimingLine : mfs::kStatementText;
    case 1: return mfs::kParsedStatement;
    case 2: return mfs::kTextArea;
    default: return mfs::kReportSize;
  }
}

int32_t act(ImsCall& c) { return c.scripted ? c.result : 0; }

constexpr ImsStandin kMacop{"IMSMACOP", 4, width, nullptr, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(IMSMACOP, kMacop);
