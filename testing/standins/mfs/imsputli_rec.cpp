// IMSPUTLI, recording in place of the generator's listing: each call is recorded with its
// function (the request word), the item count and the name (79 characters) or, for "LINE", the
// line; nothing is written.
#include "imsstandin.h"
#include "modules/mfs/mfsiface.h"

ZK_KIT_MODULE();

namespace {

std::string function(const ImsCall& c) {
  const unsigned char* r = c.item(0);
  return r ? std::string(reinterpret_cast<const char*>(r), 4) : std::string();
}

uint32_t width(const ImsCall& c, int k) {
  if (k == 0) return mfs::kListRequest;
  return c.request == mfs::kListLineFunction ? mfs::kListLine : mfs::kListName;
}

int32_t act(ImsCall&) { return 0; }

constexpr ImsStandin kList{"IMSPUTLI", 2, width, function, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(IMSPUTLI, kList);
