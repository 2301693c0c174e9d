// The log of deleted segments: every delete notice of a DL/I call becomes a record of an indexed
// work file, read back in key order when the exits run so that each segment's exits run once
// the records beneath it are done (dependents before the segments they depended on).
//
// The file is reached through the file handler with a control block of the short layout, whose
// 4-byte fields name the record area (a class-6 block), the file name and the key definition
// (both in the module's working storage), all in low storage. The slot-key table and the group
// stack grow as a call's deletes nest deeper than they first hold.
#include "ims/common/imswto.h"
#include "ims/dbio/dcx.h"

using namespace dcx;

namespace {

// The record area, then the request worked with while the log is read back.
constexpr uint32_t kRecordMax = 32768;
constexpr uint32_t kLogArea = kRecordMax + 52;

const char* operation_name(uint8_t op) {
  switch (op) {
    case kOpClose: return "CLOSE";
    case kOpWrite: return "WRITE";
    case kOpOpenIo: return "OPEN-IO";
    case kOpOpenOutput: return "OPEN-O";
    case kOpReadNext:
    case kOpReadKey: return "READ";
    case kOpStart: return "START";
    default: return "OTHER";
  }
}

}  // namespace

// Makes table hold at least n entries (keeping its contents, zero-filling the rest).
void Dcx::grow(DcxTable& table, uint32_t n) {
  if (!table.items) clear(table);
  if (n <= table.capacity) return;
  uint32_t capacity = table.capacity;
  while (capacity < n) capacity *= 2;
  auto* bigger = static_cast<int32_t*>(ops_.ims.low_alloc(capacity * sizeof(int32_t)));
  if (!bigger) ops_.ims.error(ops_.ims.context, kImsErrNoMemory);
  std::memset(bigger, 0, capacity * sizeof(int32_t));
  std::memcpy(bigger, table.items, table.capacity * sizeof(int32_t));
  if (table.items != table.inline_items) ops_.ims.low_free(table.items);
  table.items = bigger;
  table.capacity = capacity;
}

void Dcx::clear(DcxTable& table) {
  if (!table.items) {
    table.items = table.inline_items;
    table.capacity = kTableInline;
  }
  std::memset(table.items, 0, table.capacity * sizeof(int32_t));
}

void Dcx::release(DcxTable& table) {
  if (table.items && table.items != table.inline_items) ops_.ims.low_free(table.items);
  table.items = table.inline_items;
  table.capacity = kTableInline;
}

// One file-handler operation on the log; answers whether the status is "00".
bool Dcx::log_op(uint8_t op) {
  unsigned char code[2] = {0xFA, op};
  rc_ = ops_.extfh(code, s_.log_fcb);
  return s_.log_fcb[0] == '0' && s_.log_fcb[1] == '0';
}

// The two operator lines of a failed log operation, then the fatal-error procedure ("4201").
void Dcx::log_error(uint8_t op, const unsigned char* status) {
  unsigned char* text = ims_wto_text(b_.work);
  static const char kLine1[] = "I/O ERROR PROCESSING DATA CAPTURE EXIT LOG FILE.";
  ims_wto_put(text, 0, 0, kLine1, sizeof kLine1 - 1);
  size_t at = ims_wto_put(text, 1, 0, "\"", 1);
  const char* name = operation_name(op);
  at = ims_wto_put(text, 1, at, name, std::strlen(name));
  at = ims_wto_put(text, 1, at, "\" FILE STATUS: ", 15);
  if (status[0] == '9') {
    char shown[5] = {'9', '/', static_cast<char>('0' + status[1] / 100),
                     static_cast<char>('0' + status[1] / 10 % 10),
                     static_cast<char>('0' + status[1] % 10)};
    ims_wto_put(text, 1, at, shown, 5);
  } else {
    ims_wto_put(text, 1, at, status, 2);
  }
  rc_ = ims_wto_send(ops_.ims, names_, kDcxSiteWto, b_, 2);
  std::memset(b_.work + imscb::kWorkWindowAnswer, 0, 6);
  fatal("4201", " ");
}

// The log's name, control block and key definition, and its record area.
void Dcx::log_setup() {
  unsigned char* wrk = b_.region + kRegionWorkDirectory;
  char imswrk[] = "IMSWRK  ";
  call(kDcxSiteSet, {ims_ref(imswrk, 8), ims_ref(wrk, 12)});
  char getpid[] = "GETPID  ";
  unsigned char pid[18] = {};
  call(kDcxSiteSys, {ims_ref(getpid, 8), ims_ref(pid, 18)});
  unsigned char* name = s_.log_name;
  std::memset(name, ' ', sizeof s_.log_name);
  size_t n = 0;
  while (n < 12 && wrk[n] != ' ') ++n;
  std::memcpy(name, wrk, n);
  std::memcpy(name + n, "DCX-", 4);
  n += 4;
  uint32_t pid_length = rt_get_be32(pid + 14);
  if (pid_length > 10) pid_length = 10;
  std::memcpy(name + n, pid + 4, pid_length);
  n += pid_length;
  std::memcpy(name + n, ".DAT", 4);

  unsigned char* f = s_.log_fcb;
  std::memset(f, 0, sizeof s_.log_fcb);
  f[5] = 2;
  f[6] = 0x88;
  f[7] = 0x80;
  rt_put_be16(f + 11, sizeof s_.log_name);
  f[25] = 0x20;
  f[33] = 0x80;
  rt_put_be16(f + 38, kRecordMax);
  f[47] = 1;
  rt_put_be16(f + 48, kRecordMax);
  rt_put_be16(f + 50, kRecIo);
  rt_put_be16(f + 54, 4);
  put_addr(f + 60, name);
  unsigned char* k = s_.log_keydef;
  std::memset(k, 0, sizeof s_.log_keydef);
  rt_put_be16(k, sizeof s_.log_keydef);
  rt_put_be16(k + 6, 1);
  rt_put_be16(k + 14, 1);
  rt_put_be16(k + 16, 30);
  k[18] = 0x10;
  rt_put_be32(k + 32, 0);
  rt_put_be32(k + 36, 4);
  put_addr(f + 64, k);
  if (!s_.log_area) s_.log_area = obtain(kVpmGetInClass, kClassRegion, kLogArea);
  if (!s_.log_area) ops_.ims.error(ops_.ims.context, kImsErrNoMemory);
}

// Opens the log empty for a DL/I call that deletes. False when the request stopped.
bool Dcx::log_open() {
  if (s_.log_state == 0) log_setup();
  std::memset(s_.log_area, 0, kLogArea);
  put_addr(s_.log_fcb + 56, s_.log_area);
  bool ok = log_op(kOpOpenOutput);
  const unsigned char* status = s_.log_fcb;
  if (status[0] == '3' && status[1] == '9') ok = false;
  if (!ok && ((status[0] == '3' && status[1] == '9') || (status[0] == '9' && status[1] == 41))) {
    if (!log_end()) return false;
    ok = log_op(kOpOpenOutput);
  }
  if (!ok) {
    log_error(kOpOpenOutput, status);
    return false;
  }
  if (!log_op(kOpClose)) {
    log_error(kOpClose, status);
    return false;
  }
  if (!log_op(kOpOpenIo)) {
    log_error(kOpOpenIo, status);
    return false;
  }
  s_.log_state = 2;
  return true;
}

// Closes the log if open. False when the request stopped.
bool Dcx::log_close() {
  if (s_.log_state != 2) return true;
  if (!log_op(kOpClose)) {
    log_error(kOpClose, s_.log_fcb);
    return false;
  }
  s_.log_state = 1;
  return true;
}

// Closes and removes the log (region end, or a log left behind with other attributes).
bool Dcx::log_end() {
  if (!log_close()) return false;
  const uint16_t function = 5;
  unsigned char status[2] = {};
  call(kDcxSiteDf, {ims_ref(&function, 2), ims_ref(s_.log_name, sizeof s_.log_name),
                    ims_ref(status, 2)});
  ops_.ims.cancel(ops_.ims.context, names_.cell(kDcxSiteDf));
  return true;
}

// A delete notice (kinds 30-33), or the end of a nested group (34).
void Dcx::delete_notice(uint16_t kind) {
  if (kind == 34) {
    if (s_.group_depth > 0) --s_.group_depth;
    --s_.last_slot;
    return;
  }
  const unsigned char* io = get_addr(request_ + kNoticeIo);
  const unsigned char* dbd = request_ + kNoticeDbd;
  const bool always = request_[kNoticeMode] == 3;
  DcxDefs defs{};
  DcxSegment seg{};
  if (!notice_segment(nullptr, &defs, &seg)) return;
  if (get16(seg.entry + kEntCapture) == 0 && !always) return;
  if (kind == 31 && !(seg.options & kOptCascade) && !always) return;
  int32_t slot = 1;
  int32_t parent = 0;
  uint16_t relation = 1;
  if (s_.delete_flag == 0) {
    s_.delete_flag = 1;
    s_.call_state = 2;
    if (!log_open()) return;
    clear(s_.slot_keys);
    clear(s_.groups);
    s_.group_depth = 1;
    s_.groups.items[1] = 1 - seg.level;
    s_.sequence = 1;
    s_.last_slot = 1;
  } else {
    if (kind == 32) {
      relation = 2;
      ++s_.group_depth;
      grow(s_.groups, s_.group_depth + 1);
      s_.groups.items[s_.group_depth] = s_.last_slot - seg.level + 1;
    } else if (kind == 33) {
      relation = 3;
    }
    slot = seg.level + s_.groups.items[s_.group_depth];
    if (slot < 1 || slot > 0xFFFF) {
      fatal("4203", "SLOT");
      return;
    }
    grow(s_.slot_keys, static_cast<uint32_t>(slot) + 1);
    parent = slot > 1 ? s_.slot_keys.items[slot - 1] : 0;
    ++s_.sequence;
    s_.last_slot = slot;
  }
  unsigned char* r = s_.log_area;
  rt_put_be32(r + kRecKey, s_.sequence);
  rt_put_be16(r + kRecSlot, static_cast<uint16_t>(slot));
  rt_put_be32(r + kRecParent, static_cast<uint32_t>(parent));
  rt_put_be16(r + kRecRelation, relation);
  rt_put_be16(r + kRecKind, kind);
  rt_put_be16(r + kRecSegment, get16(request_ + kNoticeSegment));
  const uint16_t d = get16(request_ + kNoticeIoLength);
  rt_put_be16(r + kRecLength, d);
  std::memcpy(r + kRecDbd, dbd, 8);
  // The record area holds the file's longest record: a longer one is the handler's length error.
  if (kRecIo + uint32_t{d} > kRecordMax) {
    const unsigned char status[2] = {'4', '4'};
    log_error(kOpWrite, status);
    return;
  }
  std::memcpy(r + kRecIo, io, d);
  rt_put_be16(s_.log_fcb + 48, static_cast<uint16_t>(kRecIo + d));
  if (!log_op(kOpWrite)) {
    log_error(kOpWrite, s_.log_fcb);
    return;
  }
  s_.slot_keys.items[slot] = static_cast<int32_t>(s_.sequence);  // grown for slot above
}

// Reads the log back in key order, running each record's exits once the records beneath it are
// done; closes the log.
void Dcx::log_replay() {
  unsigned char* caller = request_;
  unsigned char* r = s_.log_area;
  request_ = r + kRecordMax;
  std::memset(request_, 0, kLogArea - kRecordMax);
  put_addr(request_ + kNoticeIo, r + kRecIo);
  clear(s_.slot_keys);
  s_.read_depth = 0;
  s_.read_key = 0;
  s_.restart = 'Y';
  for (;;) {
    if (s_.restart == 'Y') {
      rt_put_be32(r + kRecKey, s_.read_key);
      log_op(kOpStart);
      const unsigned char* st = s_.log_fcb;
      if (!(st[0] == '0' && st[1] == '0') && !(st[0] == '2' && st[1] == '3')) {
        log_error(kOpStart, st);
        return;
      }
      s_.restart = 'N';
    }
    const bool ok = log_op(kOpReadNext);
    const unsigned char* st = s_.log_fcb;
    if (ok) {
      s_.read_key = rt_get_be32(r + kRecKey);
      if (!take_record(rt_get_be16(r + kRecSlot))) return;
      continue;
    }
    if ((st[0] == '1' && st[1] == '0') || (st[0] == '4' && st[1] == '6')) {
      for (; s_.read_depth >= 1; --s_.read_depth) {
        if (!finish_slot(s_.read_depth)) return;
      }
      break;
    }
    log_error(kOpReadNext, st);
    return;
  }
  if (!log_close()) return;
  request_ = caller;
  s_.delete_flag = 0;
}

bool Dcx::take_record(uint32_t slot) {
  if (slot == 0) slot = 1;
  grow(s_.slot_keys, slot + 1);
  for (; s_.read_depth >= slot; --s_.read_depth) {
    if (!finish_slot(s_.read_depth)) return false;
  }
  s_.read_depth = slot;
  s_.slot_keys.items[slot] = static_cast<int32_t>(s_.read_key);
  return true;
}

// Reads the record of slot into the record area and makes it the request in use; false when the
// request stopped. *none when the slot holds no record.
bool Dcx::reread_slot(uint32_t slot, bool* none) {
  unsigned char* r = s_.log_area;
  const int32_t key = s_.slot_keys.items[slot];
  *none = key == 0;
  if (*none) return true;
  rt_put_be32(r + kRecKey, static_cast<uint32_t>(key));
  if (!log_op(kOpReadKey)) {
    log_error(kOpReadKey, s_.log_fcb);
    return false;
  }
  s_.restart = 'Y';
  notice_from_record();
  return true;
}

void Dcx::notice_from_record() {
  const unsigned char* r = s_.log_area;
  put16(request_, rt_get_be16(r + kRecKind));
  put16(request_ + kNoticeSegment, rt_get_be16(r + kRecSegment));
  put16(request_ + kNoticeIoLength, rt_get_be16(r + kRecLength));
  std::memcpy(request_ + kNoticeDbd, r + kRecDbd, 8);
}

bool Dcx::record_segment(DcxDefs* defs, DcxSegment* seg) {
  const unsigned char* r = s_.log_area;
  if (!definitions(r + kRecDbd, defs) ||
      !segment(*defs, rt_get_be16(r + kRecSegment), r + kRecIo, seg)) {
    return false;
  }
  if (seg->path_length + 8u + seg->data_length > rt_get_be16(r + kRecLength)) {
    fatal("4203", "DATALEN");
    return false;
  }
  return true;
}

bool Dcx::finish_slot(uint32_t slot) {
  bool none = false;
  if (!reread_slot(slot, &none)) return false;
  if (none) return true;
  const unsigned char* r = s_.log_area;
  const unsigned char* io = r + kRecIo;
  const uint16_t kind = rt_get_be16(r + kRecKind);
  DcxDefs defs{};
  DcxSegment seg{};
  if (!record_segment(&defs, &seg)) return false;
  if (get16(seg.entry + kEntCapture) == 0) return true;
  if (kind == 31 && !(seg.options & kOptCascade)) return true;
  unsigned char* block = nullptr;
  if (!build_change(kind, defs, seg, io, &block)) return false;
  const uint16_t path_option = kind == 30 ? kOptPath : kOptCascadePath;
  const bool path = (seg.options & path_option) != 0;
  if (seg.level > 1 && path) {
    if (!parents_from_log(seg)) return false;
    if (!reread_slot(slot, &none)) return false;
  }
  run_segment(defs, seg, kind);
  return !stopped_;
}
