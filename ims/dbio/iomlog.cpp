// The before-image log of ZKIMSIOM: module control A1-A5, an entry written before each logged
// database update, its commit after the update succeeded, and the backout that applies the
// committed entries newest first through the main I/O sequence.
//
// The log is a virtual-heap file per caller: its handle lives in IOM-STATISTICS, its status item
// in IOM-WORK (the vfile routines keep the item they were given at open, so it must stay where
// it is while the log is open). An entry is the block as it was, 40 bytes of key definition, the
// record bytes and a 4-byte trailer (inverse operation, entry length as a native halfword, one
// byte left alone); entries lie at increasing offsets from 1, and the committed end marks the
// last one that belongs to the log. An entry whose update failed lies beyond the committed end
// and is overwritten by the next one.
//
// The backout reads each entry into one buffer of the largest entry's size, obtained from the
// control-block manager in low storage: the copied short block's 4-byte key-definition and
// record-area fields point into it. Only the inverse operations the log writes (F3, F4, F7) are
// run. A trailer that no entry of the log can have, or an entry that cannot be read, ends the
// backout (or skips the entry) after its window, and the caller's request then holds class X'DA'
// and status "30" whatever the last inverse operation answered: the unit of work was not backed
// out whole.
#include <cstring>

#include "ims/dbio/iom.h"

using namespace iomblk;

namespace {

constexpr unsigned char kOpRewrite = 0xF4, kOpDelete = 0xF7;
constexpr uint16_t kReadBufferId = 0x41C;
constexpr uint32_t kKeyPart = 40;
constexpr uint32_t kTrailerSize = 4;
constexpr uint32_t kEntryMax = 0xFFFF;  // the trailer's halfword
// The request's status after a backout that left entries applied: a permanent error.
constexpr unsigned char kIncomplete[2] = {'3', '0'};

// Data events and their steps.
constexpr uint8_t kEventOpen = 0x10, kEventClose = 0x11, kEventRead = 0x12, kEventWrite = 0x13;
enum Step : uint32_t {
  kStepClose = 1, kStepOpen, kStepBlock, kStepKey, kStepRecord, kStepTrailer, kStepTrailerRead,
  kStepEntryRead
};

uint32_t get32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void put32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint16_t get16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void put16(unsigned char* p, uint16_t v) { std::memcpy(p, &v, 2); }

uint16_t handle(const Iom& m) { return get16(m.stats + kStatBackoutHandle); }
bool logging(const Iom& m) { return m.logging(); }
void set_logging(Iom& m, uint16_t on) { put16(m.w + kWLogging, on); }
unsigned char* log_status(Iom& m) { return m.w + kWLogStatus; }

void name8(unsigned char* to, const char* name) {
  std::memset(to, ' ', 8);
  std::memcpy(to, name, std::strlen(name));
}

void event(Iom& m, uint8_t kind, uint32_t step) {
  unsigned char data[8];
  put16(data, handle(m));
  std::memcpy(data + 2, log_status(m), 2);
  rt_put_be32(data + 4, step);
  iom_data_hook(m, data, sizeof data, kind);
}

// The log error window: the log status (or the status given) and the log operation name.
void log_error_window(Iom& m, const unsigned char* s = nullptr) {
  if (!s) s = log_status(m);
  unsigned char* v = m.b.work + kWorkVariable1;
  if (s[0] == '9') {
    const unsigned code = s[1];
    const unsigned char shown[8] = {'9', '/', static_cast<unsigned char>('0' + code / 100),
                                    static_cast<unsigned char>('0' + code / 10 % 10),
                                    static_cast<unsigned char>('0' + code % 10), ' ', ' ', ' '};
    std::memcpy(v, shown, 8);
  } else {
    v[0] = 'X';
    v[1] = '"';
    iom_hex(m, s, 2, v + 2);
    v[6] = '"';
    v[7] = ' ';
  }
  iom_window(m, "IO0013", {ims_ref(v, 8), ims_ref(m.w + kWLogOp, 8)});
}

// The status test after a log operation: false (after the window) when it failed.
bool log_ok(Iom& m) {
  if (log_status(m)[0] == '0') return true;
  log_error_window(m);
  return false;
}

// Writes n bytes at the current offset, which grows by n.
void write_part(Iom& m, const void* data, uint32_t n, uint32_t step) {
  unsigned char* offset = m.w + kWLogOffset;
  put32(m.w + kWLogTransfer, n);
  m.ops.write_vfile(handle(m), get32(offset), n, data);
  event(m, kEventWrite, step);
  log_ok(m);
  put32(offset, get32(offset) + n);
}

// Reads n bytes at offset into to.
bool read_part(Iom& m, uint32_t offset, uint32_t n, void* to, uint32_t step) {
  put32(m.w + kWLogTransfer, n);
  m.ops.read_vfile(handle(m), offset, n, to);
  event(m, kEventRead, step);
  return log_ok(m);
}

void open_log(Iom& m) {
  std::memset(log_status(m), 0, 2);
  uint16_t h = 0;
  m.ops.open_vfile(&h, reinterpret_cast<char*>(log_status(m)));
  put16(m.stats + kStatBackoutHandle, h);
  event(m, kEventOpen, kStepOpen);
  if (log_status(m)[0] != '0') {
    name8(m.w + kWLogOp, "OPEN");
    log_error_window(m);
  }
}

void release(Iom& m) {
  if (handle(m) != 0) {
    m.ops.close_vfile(handle(m));
    event(m, kEventClose, kStepClose);
    if (log_status(m)[0] != '0') {
      name8(m.w + kWLogOp, "CLOSE");
      log_error_window(m);
    }
    put16(m.stats + kStatBackoutHandle, 0);
  }
  set_logging(m, 0);
}

const char* inverse_name(unsigned char inverse) {
  switch (inverse) {
    case FH_OP_WRITE: return "WRITE";
    case kOpRewrite: return "REWRITE";
    case kOpDelete: return "DELETE";
    default: return "UNKNOWN";
  }
}

void backout_failure_window(Iom& m, const unsigned char* status, unsigned char inverse) {
  unsigned char* w = m.w;
  name8(w + kWMemoryOp, inverse_name(inverse));
  std::memcpy(w + kWStatus, status, 2);
  ims_call(m.ops.ims, m.names, kIomSiteStatus,
           {ims_ref(w + kWStatus, 2), ims_ref(w + kWShown, 5), ims_ref(w + kWStatusText, 40)});
  iom_window(m, "IO0014",
             {ims_ref(w + kWMemoryOp, 8), ims_ref(w + kWShown, 5), ims_ref(w + kWStatusText, 40)});
}

// Points the block copied into buffer at the key definition and record behind it.
void point_into(Iom& m, unsigned char* buffer, uint32_t length) {
  if (buffer[FCD_LAYOUT] == 0) {
    m.ops.ims.addr32_put(buffer + FCD_KEY_DEFINITION, buffer + FCD_SIZE_SHORT);
    m.ops.ims.addr32_put(buffer + FCD_RECORD_AREA, buffer + FCD_SIZE_SHORT + kKeyPart);
    rt_put_be16(buffer + FCD_RECORD_LENGTH,
                static_cast<uint16_t>(length - FCD_SIZE_SHORT - kKeyPart));
    return;
  }
  void* p = buffer + FCD_SIZE_LONG;
  std::memcpy(buffer + FCDL_KEY_DEFINITION, &p, sizeof p);
  p = buffer + FCD_SIZE_LONG + kKeyPart;
  std::memcpy(buffer + FCDL_RECORD_AREA, &p, sizeof p);
  rt_put_be32(buffer + FCDL_RECORD_LENGTH, length - FCD_SIZE_LONG - kKeyPart);
}

bool is_inverse(unsigned char op) {
  return op == FH_OP_WRITE || op == kOpRewrite || op == kOpDelete;
}

// A trailer that no entry of this log can have: the log error window for the read, with a
// failure status; the log's own status item stays as the vfile routines keep it.
void damaged_log(Iom& m) {
  const unsigned char failed[2] = {'9', 0};
  log_error_window(m, failed);
}

void backout(Iom& m) {
  set_logging(m, 0);
  const uint16_t largest = get16(m.w + kWLogLargest);
  if (largest == 0) return;
  unsigned char* cell = m.w + kWBlockCell;
  unsigned char* size = m.b.geti + imscb::kGetiSizeCell;
  put32(size, largest);
  const int32_t rc = ims_call(m.ops.ims, m.names, kImsSiteAlloc,
                              {ims_ref(cell, 4), ims_ref(size, 4), ims_value(kReadBufferId)});
  auto* buffer = static_cast<unsigned char*>(m.ops.ims.addr32_get(cell));
  if (rc != 0 || !buffer) {
    // Without the buffer no entry can be read: the backout ends here.
    iom_memory_window(m, "IO0104", "GETMAIN", rc);
    return;
  }
  m.block = buffer;
  unsigned char* trailer = m.w + kWTrailer;
  uint32_t offset = get32(m.w + kWLogEnd);
  put32(m.w + kWLogOffset, offset);
  // Set when an entry could not be undone because the log could not be read or was damaged:
  // the request then reports the failure whatever the last inverse operation answered.
  bool incomplete = false;
  while (offset != 1) {
    name8(m.w + kWLogOp, "READ");
    if (offset < 1 + kTrailerSize) {
      damaged_log(m);
      incomplete = true;
      break;
    }
    offset -= kTrailerSize;
    put32(m.w + kWLogOffset, offset);
    if (!read_part(m, offset, kTrailerSize, trailer, kStepTrailerRead)) {
      incomplete = true;
      break;
    }
    const uint16_t length = get16(trailer + 1);
    const unsigned char inverse = trailer[0];
    m.req[IOM_CLASS] = IOM_CLASS_DATABASE;
    m.req[IOM_FUNCTION] = inverse;
    // An entry that would not fit the buffer, lie before the log's start or be shorter than its
    // block and key definition cannot be one this module wrote: nothing older can be found.
    if (length == 0 || length > largest || length > offset - 1) {
      damaged_log(m);
      incomplete = true;
      break;
    }
    // Only the operations the log writes are ever run: any other byte would act on the
    // caller's file as whatever request it happens to code.
    if (!is_inverse(inverse)) {
      backout_failure_window(m, kIncomplete, inverse);
      incomplete = true;
      break;
    }
    offset -= length;
    put32(m.w + kWLogOffset, offset);
    // An entry that could not be read is not applied: the buffer holds another's bytes.
    if (!read_part(m, offset, length, buffer, kStepEntryRead)) {
      incomplete = true;
      continue;
    }
    if (length < (buffer[FCD_LAYOUT] ? FCD_SIZE_LONG : FCD_SIZE_SHORT) + kKeyPart) {
      damaged_log(m);
      incomplete = true;
      break;
    }
    point_into(m, buffer, length);
    iom_main_sequence(m);
    const IomFcb f = m.fcb(buffer);
    if (std::memcmp(f.status(), "00", 2) != 0) backout_failure_window(m, f.status(), inverse);
  }
  if (incomplete) {
    m.req[IOM_CLASS] = IOM_CLASS_DATABASE;
    std::memcpy(m.req + IOM_STATUS, kIncomplete, 2);
  }
  const int32_t freed = ims_call(m.ops.ims, m.names, kIomSiteFree, {ims_ref(cell, 4)});
  if (freed != 0) {
    put32(size, 0);
    iom_memory_window(m, "IO0205", "FREEMAIN", freed);
  }
  // The freed buffer is no block: the after-request hook takes its form without a handle.
  m.block = nullptr;
}

}  // namespace

void iom_log_entry(Iom& m, unsigned char* block) {
  if (!logging(m)) return;
  const IomFcb f = m.fcb(block);
  unsigned char* trailer = m.w + kWTrailer;
  put16(trailer + 1, 0);
  const unsigned char c = m.cls(), fn = m.function();
  unsigned char inverse;
  if (c == IOM_CLASS_CONTROL && fn == 0xA4) inverse = kOpRewrite;
  else if (fn == FH_OP_WRITE) inverse = kOpDelete;
  else if (fn == kOpDelete) inverse = FH_OP_WRITE;
  else return;
  trailer[0] = inverse;
  if (handle(m) == 0) open_log(m);
  put32(m.w + kWLogOffset, get32(m.w + kWLogEnd));
  name8(m.w + kWLogOp, "WRITE");

  const uint32_t block_size = f.size();
  const unsigned char* record = f.record_area();
  uint32_t record_size = inverse == kOpDelete ? f.key_length() : f.record_length();
  if (!record) record_size = 0;
  const uint32_t length = block_size + kKeyPart + record_size;
  if (length > kEntryMax) {
    // The trailer's halfword cannot hold the length: the backout would read the wrong bytes.
    log_status(m)[0] = '9';
    log_error_window(m);
    return;
  }
  write_part(m, block, block_size, kStepBlock);
  unsigned char key[kKeyPart] = {};
  const unsigned char* kdb = f.key_definition();
  if (kdb) std::memcpy(key, kdb, kKeyPart);
  write_part(m, key, kKeyPart, kStepKey);
  write_part(m, record ? record : key, record_size, kStepRecord);
  put16(trailer + 1, static_cast<uint16_t>(length));
  write_part(m, trailer, kTrailerSize, kStepTrailer);
  if (length > get16(m.w + kWLogLargest)) put16(m.w + kWLogLargest, static_cast<uint16_t>(length));
}

void iom_log_commit(Iom& m) { std::memcpy(m.w + kWLogEnd, m.w + kWLogOffset, 4); }

void iom_control_log(Iom& m) {
  switch (m.function()) {
    case 0xA1:
      put32(m.w + kWLogEnd, 1);
      set_logging(m, 1);
      put16(m.w + kWLogLargest, 0);
      break;
    case 0xA2:
    case 0xA5:
      release(m);
      break;
    case 0xA3:
      if (logging(m)) backout(m);
      release(m);
      break;
    case 0xA4:
      if (m.block) iom_log_entry(m, m.block);
      break;
    default:
      break;
  }
}
