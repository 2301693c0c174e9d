// FHRELAY, the file server's relay, and its entries ts_status/TS_STATUS and
// ts_commserr/TS_COMMSERR, which become known by name when the module is first entered (a region
// with remote files enters FHRELAY first).
//
// FHRELAY (operation code, file control block of either layout): sets the block's file status
// to "00" and answers 0; scripts are keyed by the operation code in hexadecimal ("FADC") and
// patch the status (item 1, offset 0). ts_status and TS_STATUS take no items and answer the
// scripted value, else 0. ts_commserr and TS_COMMSERR (text area, its capacity by value, 4-byte
// answer length): the text is the setting "COMMSERR" of FHRELAY (empty when there is none), cut
// to the capacity and NUL-padded up to it; the length answered (native) is the text's.

#include "cobextfh.h"
#include "imsstandin.h"

ZK_KIT_MODULE();

namespace {

uint32_t relay_width(const ImsCall& c, int k) {
  if (k == 0) return 2;
  const unsigned char* block = c.item(1);
  return block && block[FCD_LAYOUT] ? FCD_SIZE_LONG : FCD_SIZE_SHORT;
}

int32_t relay(ImsCall& c) {
  if (c.item(1)) std::memcpy(c.item(1) + FCD_STATUS, "00", 2);
  return 0;
}

uint32_t no_items(const ImsCall&, int) { return 0; }

int32_t status(ImsCall&) { return 0; }

uint32_t capacity(const ImsCall& c) {
  return c.seen > 1 ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.items[1])) : 0;
}

uint32_t commserr_width(const ImsCall& c, int k) {
  if (k == 0) return capacity(c);
  return k == 1 ? kImsByValue | 4 : 4;
}

int32_t commserr(ImsCall& c) {
  unsigned char* text = c.item(0);
  const uint32_t room = capacity(c);
  if (!text) return 0;
  std::string value(room, '\0');
  long n = ims_setting_get("FHRELAY", "COMMSERR", value.data(), room);
  if (n < 0) n = 0;
  const uint32_t length = n < static_cast<long>(room) ? static_cast<uint32_t>(n) : room;
  std::memset(text, 0, room);
  std::memcpy(text, value.data(), length);
  if (c.item(2)) std::memcpy(c.item(2), &length, 4);
  return 0;
}

constexpr ImsStandin kRelay{"FHRELAY", 2, relay_width, ims_operation_word, relay};
constexpr ImsStandin kStatusLower{"ts_status", 0, no_items, nullptr, status};
constexpr ImsStandin kStatusUpper{"TS_STATUS", 0, no_items, nullptr, status};
constexpr ImsStandin kErrLower{"ts_commserr", 3, commserr_width, nullptr, commserr};
constexpr ImsStandin kErrUpper{"TS_COMMSERR", 3, commserr_width, nullptr, commserr};

}  // namespace

ZK_IMS_ENTRY(FHRELAY, kRelay);
ZK_IMS_ENTRY(ts_status, kStatusLower);
ZK_IMS_ENTRY(TS_STATUS, kStatusUpper);
ZK_IMS_ENTRY(ts_commserr, kErrLower);
ZK_IMS_ENTRY(TS_COMMSERR, kErrUpper);

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(FHRELAY)
ZK_KIT_NAME(ts_status)
ZK_KIT_NAME(TS_STATUS)
ZK_KIT_NAME(ts_commserr)
ZK_KIT_NAME(TS_COMMSERR)
ZK_KIT_ENTRY_NAMES_END;
