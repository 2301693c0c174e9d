// Maintenance of the library open for update (entry 1): DLET of a whole DBD (of either entry's
// files), ISRT and REPL of one record, and SETD, the generation stamp every stamped record of one generation run shares.
#include <cstring>

#include "ims/dbdef/di3.h"

namespace di3 {

namespace {

bool iom_ok(const Di3Work& w) { return di3_iom_status_is(w, "00"); }

bool locked(const Di3Work& w) { return w.iom[kIomStatus] == '9' && w.iom[kIomStatus + 1] == 68; }

// Whether the side's record area holds a record of the DBD being deleted.
bool of_target(const Di3Call& c) { return std::memcmp(c.side.record, c.w.dlet_name, 8) == 0; }

// Eight ASCII digits as a number.
uint32_t number(const char* digits) {
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) v = v * 10 + static_cast<uint32_t>(digits[i] - '0');
  return v;
}

// The stamp of the last SETD into bytes 127-134 of record, big-endian numbers.
void put_stamp(const Di3Work& w, unsigned char* record) {
  rt_put_be32(record + kRecStamp, number(w.stamp_digits));
  rt_put_be32(record + kRecStamp + 4, number(w.stamp_digits + 8));
}

}  // namespace

// Locks the DBD's first record, deletes the others in key order, then the first. A failure after
// the lock leaves what was deleted deleted and releases the locks.
void di3_delete_dbd(const Di3Call& c) {
  Di3Work& w = c.w;
  unsigned char* record = c.side.record;
  const size_t key_length = c.side.key_length;
  if (!di3_enter_update(c)) return;
  std::memcpy(w.dlet_name, c.area, 8);
  std::memcpy(record, w.dlet_name, 8);
  std::memset(record + 8, 0, key_length - 8);
  di3_iom(c, 1, kStartNotLess);
  if (!iom_ok(w)) return c.take_iom_status();
  di3_iom(c, 1, kReadNext);
  if (locked(w)) {
    if (of_target(c)) {
      c.take_iom_status();
    } else {
      c.set_status("23");
    }
    return;
  }
  if (!iom_ok(w)) return c.take_iom_status();
  if (!of_target(c)) return c.set_status("23");
  di3_iom(c, 1, kReadKeyLock);
  if (!iom_ok(w)) return c.take_iom_status();
  std::memcpy(w.dlet_first_key, record, key_length);
  while (iom_ok(w) && of_target(c)) {
    di3_iom(c, 1, kReadNext);
    if (iom_ok(w) && of_target(c)) di3_iom(c, 1, kDelete);
  }
  // The loop ends well on another DBD's record, at the file's end, or on a locked record of
  // another DBD.
  const bool good = iom_ok(w) || di3_iom_status_is(w, "10") || (locked(w) && !of_target(c));
  if (good) {
    std::memcpy(record, w.dlet_first_key, key_length);
    di3_iom(c, 1, kReadKeyLock);
    if (iom_ok(w)) di3_iom(c, 1, kDelete);
    if (iom_ok(w)) return;
  }
  c.take_iom_status();
  di3_iom(c, 1, kUnlock);
}

// The caller's record goes out from the record area with UPDATE-MARK "N", an ISRT of a stamped
// record after SETD with the stamp; the caller's area is left as it is.
void di3_write(const Di3Call& c) {
  Di3Work& w = c.w;
  if (!di3_enter_update(c)) return;
  std::memcpy(w.record, c.area, kRecordSize);
  w.record[kRecUpdateMark] = 'N';
  const bool insert = c.function_is("ISRT");
  if (insert && w.stamp_switch == 'Y' && di3_stamped(w.record)) put_stamp(w, w.record);
  di3_iom(c, 1, insert ? kWrite : kRewrite);
  c.take_iom_status();
}

void di3_set_date(const Di3Call& c) {
  Di3Work& w = c.w;
  w.stamp_switch = 'Y';
  char yymmdd[6], hhmmsshh[8];
  c.clock(yymmdd, hhmmsshh);
  const bool nineteen = std::memcmp(yymmdd, "50", 2) >= 0;
  std::memcpy(w.stamp_digits, nineteen ? "19" : "20", 2);
  std::memcpy(w.stamp_digits + 2, yymmdd, 6);
  std::memcpy(w.stamp_digits + 8, hhmmsshh, 8);
  put_stamp(w, c.area);
}

}  // namespace di3
