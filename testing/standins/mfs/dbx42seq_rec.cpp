// DBX42SEQ, recording in place of the MFS source reader: each call is recorded with its function
// (the request word, 8 characters), the unit, the status, the name (79), line (142), line
// number (8) or plan and the line length; nothing is read. Scripts answer a status (item 2) and a line
// (item 3) by byte patches; unscripted, "READ" answers "10" and everything else "00".
#include "imsstandin.h"
#include "modules/mfs/mfsiface.h"

ZK_KIT_MODULE();

namespace {

std::string function(const ImsCall& c) {
  const unsigned char* f = c.item(1);
  return f ? std::string(reinterpret_cast<const char*>(f), mfs::kSeqFunction) : std::string();
}

uint32_t width(const ImsCall& c, int k) {
  switch (k) {
    case 0: return mfs::kSeqUnit;
    case 1: return mfs::kSeqFunction;
    case 2: return 2;
    case 3:
      if (c.request == mfs::kSeqRead) return mfs::kSeqLine;
      if (c.request == mfs::kSeqPlanFunction) return mfs::kSeqPlan;
      return c.request == mfs::kSeqLnum ? mfs::kSeqLineNumber : mfs::kSeqName;
    default: return mfs::kSeqLineLength;
  }
}

int32_t act(ImsCall& c) {
  if (unsigned char* status = c.item(2)) {
    std::memcpy(status, c.request == mfs::kSeqRead ? mfs::kSeqEnd : mfs::kSeqOk, 2);
  }
  return 0;
}

constexpr ImsStandin kSeq{"DBX42SEQ", 5, width, function, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(DBX42SEQ, kSeq);
