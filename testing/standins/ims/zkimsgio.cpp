// ZKIMSGIO, the region definition reader, as region control calls it: one 447-byte GIO-REQUEST,
// its function at 2 ("OINP", "GU  ", "CLOS"), the status answered at 15, the 255-byte region
// definition record at 192. Scripts are keyed by the function and patch the status (and, for
// "GU  ", the record), so that a test scripts one status per call in sequence. Unscripted, every
// function answers "00" and "GU  " a record of 255 spaces. The whole request is recorded.
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

constexpr uint32_t kRequest = 447;
constexpr uint32_t kStatus = 15;
constexpr uint32_t kRecord = 192;
constexpr uint32_t kRecordSize = 255;

uint32_t width(const ImsCall&, int) { return kRequest; }

std::string function(const ImsCall& c) {
  const unsigned char* r = c.item(0);
  return r ? std::string(reinterpret_cast<const char*>(r + 2), 4) : std::string();
}

int32_t act(ImsCall& c) {
  unsigned char* r = c.item(0);
  if (!r) return 0;
  std::memcpy(r + kStatus, "00", 2);
  if (c.request == "GU  ") std::memset(r + kRecord, ' ', kRecordSize);
  return c.scripted ? c.result : 0;
}

constexpr ImsStandin kGio{"ZKIMSGIO", 1, width, function, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(ZKIMSGIO, kGio);
