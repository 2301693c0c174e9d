// Records of DBDGEN2.DAT as ZKIMSDI3 hands them out: the retrieval adjustment of older records,
// and the single-record reads and the start of update mode, each one file-handler request on the
// block of entry 1.
#include <cstring>

#include "ims/dbdef/di3.h"

namespace di3 {

namespace {

constexpr size_t kLevelNumbers[] = {22, 40, 117};

}  // namespace

bool di3_enter_update(const Di3Call& c) {
  if (*c.side.module_state != kUpdate) {
    c.set_status("47");
    return false;
  }
  *c.side.current_library = 1;
  return true;
}

void di3_adjust(unsigned char* r) {
  const unsigned char level = r[kRecLevel];
  const unsigned char kind = r[kRecKind];
  if (level > 'R' && (kind == 30 || kind == 40)) return;
  if (level < 'R' && di3_stamped(r)) std::memset(r + kRecStamp, 0, 8);
  if (r[0] == kControlRecord) {
    std::memset(r + kRecStamp, 0, 8);
    return;
  }
  if (level < 'G') {
    for (size_t at : kLevelNumbers) {
      const unsigned v = 10u * (r[at] & 0x0F) + (r[at + 1] & 0x0F);
      rt_put_be16(r + at, static_cast<uint16_t>(v));
    }
  }
}

void di3_update_read(const Di3Call& c) {
  const Di3Side& side = c.side;
  if (!di3_enter_update(c)) return;
  const bool next = c.function_is("GN  ") || c.function_is("READ");
  unsigned char function = kReadNext;
  if (!next) {
    std::memcpy(side.record, c.area, side.key_length);
    function = c.function_is("GETL") ? kReadKeyLock : kReadKey;
  }
  di3_iom(c, 1, function);
  c.take_iom_status();
  if (!c.status_is("00")) return;
  std::memcpy(c.area, side.record, side.record_size);
  if (!c.function_is("READ") && !c.function_is("GET ") && !c.function_is("GETL")) {
    side.adjust(c.area);
  }
}

void di3_update_start(const Di3Call& c) {
  if (!di3_enter_update(c)) return;
  std::memcpy(c.side.record, c.area, c.side.key_length);
  di3_iom(c, 1, kStartNotLess);
  c.take_iom_status();
}

}  // namespace di3
