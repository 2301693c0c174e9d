// The I/O trace of ZKIMSIOM through the trace writer ZKIMSUTR: the 80-character line after each
// traced handler call (with a key line for keyed operations), the file-server line of the
// two-phase step, and the records of the highest level in the caller's trace buffer.
//
// The trace buffer is the caller's, obtained from the control-block manager at the first traced
// open and kept; it holds one record at a time. Every record is cut to fit it.
#include <cstdio>
#include <cstring>

#include "ims/dbio/iom.h"

using namespace iomblk;

namespace {

constexpr uint32_t kLine = 80;
constexpr uint32_t kKeyLineMax = 70;
constexpr uint32_t kDsnBuild = 68;
constexpr uint32_t kDsnCopyMax = 33;
constexpr uint32_t kRecordBlockPart = 140;  // the open record's room for the block
constexpr uint32_t kRecordKeyPart = 40;
constexpr uint32_t kOpenRecordHead = 187;  // type, handle, halfword, block and key parts
constexpr uint32_t kDataRecordHead = 11;   // type, handle, halfword, RBA

void put_native16(unsigned char* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put_native32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get_native32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// n digits of v (modulo 10^n) at to.
void digits(unsigned char* to, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v /= 10) to[i] = static_cast<unsigned char>('0' + v % 10);
}

// The trace writer with the UTR-REQUEST: kind 1/0 for a text line, 2/1 for a record.
void write_trace(Iom& m, bool record, const char* kind, uint32_t length, unsigned char* data) {
  unsigned char* r = m.b.work + kWorkUtrRequest;
  put_native16(r + 2, record ? 2 : 1);
  put_native32(r + 4, length);
  put_native16(r + 10, record ? 1 : 0);
  std::memcpy(r + 12, "ZKIMSIOM", 8);
  std::memset(r + 20, ' ', 8);
  std::memcpy(r + 20, kind, std::strlen(kind));
  ims_call(m.ops.ims, m.names, kIomSiteTrace, {ims_ref(r, 28), ims_ref(data, length)});
}

unsigned char* trace_line_area(Iom& m) {
  unsigned char* line = m.b.work + kWorkTraceLine;
  std::memset(line, ' ', kLine);
  return line;
}

// A trace line built from the left, piece after piece.
struct LineText {
  unsigned char* line;
  size_t at = 0;
  LineText& operator()(const void* s, size_t n) {
    std::memcpy(line + at, s, n);
    at += n;
    return *this;
  }
  LineText& operator()(const char* s) { return (*this)(s, std::strlen(s)); }
};

// The data-set name of the trace line: the remote marker's server part when the name starts
// with two markers, then the name from just after a separator among its first four characters
// up to its extension.
void data_set_name(Iom& m, const IomFcb& f) {
  unsigned char* name = m.w + kWFileName;
  iom_copy_name(f, name);
  unsigned char* build = m.w + kWDsnBuild;
  std::memset(build, ' ', kDsnBuild);
  const unsigned char marker = static_cast<unsigned char>(m.st.marker);
  const unsigned char separator = static_cast<unsigned char>(m.st.separator);
  uint32_t n = 0;
  if (name[0] == marker && name[1] == marker) {
    for (uint32_t i = 0; i < 10 && name[i] != separator; ++i) build[n++] = name[i];
    build[n++] = separator;
  }
  uint32_t from = 0;
  for (uint32_t i = 4; i > 0; --i) {
    if (name[i - 1] == separator) {
      from = i;
      break;
    }
  }
  for (uint32_t i = from; i < kFileNameSize && n < kDsnCopyMax; ++i) {
    if (name[i] == '.' || name[i] <= ' ') break;
    build[n++] = name[i];
  }
  std::memcpy(m.w + kWDsn, build, 20);
}

bool keyed(unsigned char op) {
  switch (op) {
    case 0x8E: case 0xDA: case 0xDB: case 0xF6:
    case 0xE8: case 0xE9: case 0xEA: case 0xEB:
    case 0xFE: case 0xFF: case 0x0F:
      return true;
    default:
      return false;
  }
}

unsigned char* trace_buffer(Iom& m) {
  return static_cast<unsigned char*>(m.ops.ims.addr32_get(m.b.geti + kGetiTraceBufferCell));
}

// Obtains the caller's trace buffer when it has none; a refusal is shown in the memory window.
unsigned char* obtain_trace_buffer(Iom& m) {
  unsigned char* buffer = trace_buffer(m);
  if (buffer) return buffer;
  unsigned char* cell = m.b.geti + kGetiTraceBufferCell;
  unsigned char* size = m.b.geti + imscb::kGetiSizeCell;
  put_native32(size, kTraceBufferSize);
  const int32_t rc = ims_call(m.ops.ims, m.names, kImsSiteAlloc,
                              {ims_ref(cell, 4), ims_ref(size, 4), ims_value(kTraceBufferId)});
  if (rc != 0) {
    iom_memory_window(m, "IO0104", "GETMAIN", rc);
    return nullptr;
  }
  return trace_buffer(m);
}

}  // namespace

void iom_hex(Iom& m, const unsigned char* data, uint16_t n, unsigned char* to) {
  unsigned char* w = m.w;
  std::memset(w + kWHexFirst, ' ', 20);
  put_native16(w + kWHexLength, n);
  ims_call(m.ops.ims, m.names, kIomSiteHex,
           {ims_ref(w + kWHexLength, 2), ims_ref(data, n), ims_ref(w + kWHexFirst, 4),
            ims_ref(w + kWHexHigh, 8), ims_ref(w + kWHexLow, 8)});
  for (uint16_t i = 0; i < n; ++i) {
    to[2 * i] = w[kWHexHigh + i];
    to[2 * i + 1] = w[kWHexLow + i];
  }
}

void iom_memory_window(Iom& m, const char* id, const char* operation, int32_t rc) {
  unsigned char* w = m.w;
  std::memset(w + kWMemoryOp, ' ', 8);
  std::memcpy(w + kWMemoryOp, operation, std::strlen(operation));
  unsigned char* work = m.b.work;
  const uint32_t magnitude = rc < 0 ? 0u - static_cast<uint32_t>(rc) : static_cast<uint32_t>(rc);
  digits(work + kWorkVariable1, magnitude % 100000000u, 8);
  digits(work + kWorkVariable2, get_native32(m.b.geti + imscb::kGetiSizeCell) % 100000000u, 8);
  iom_window(m, id, {ims_ref(work + kWorkVariable1, 8), ims_ref(work + kWorkVariable2, 8)});
}

void iom_trace_line(Iom& m, unsigned char* block) {
  const IomFcb f = m.fcb(block);
  unsigned char* w = m.w;
  const uint32_t end = iom_time_in_hour(m);
  put_native32(w + kWEndTime, end);
  iom_hex(m, m.op(), 2, w + kWOpHex);
  iom_hex(m, w + kWRba, 4, w + kWRbaHex);
  std::memcpy(w + kWStatus, f.status(), 2);
  data_set_name(m, f);
  ims_call(m.ops.ims, m.names, kIomSiteStatus,
           {ims_ref(w + kWStatus, 2), ims_ref(w + kWShown, 5), ims_ref(w + kWStatusText, 40)});

  unsigned char elapsed[5];
  const uint32_t start = get_native32(w + kWStartTime);
  if (end < start) {
    std::memset(elapsed, '-', 5);  // the hour changed
  } else if (end - start > 9999) {
    std::memset(elapsed, '*', 5);
  } else {
    unsigned char d[4];
    digits(d, end - start, 4);
    const unsigned char shown[5] = {d[0], d[1], '.', d[2], d[3]};
    std::memcpy(elapsed, shown, 5);
  }
  unsigned char session[4];
  digits(session, rt_get_be32(m.b.geti + imscb::kGetiSession) % 10000, 4);

  unsigned char* line = trace_line_area(m);
  LineText{line}("OP=")(w + kWOpHex, 4)(" STAT=")(w + kWShown, 5)(" ET=")(elapsed, 5)(" RBA=")(
      w + kWRbaHex, 8)(" SES=")(session, 4)(" DSN=")(w + kWDsn, 20);
  write_trace(m, false, "", kLine, line);

  const unsigned char* record = f.record_area();
  if (!keyed(m.op()[1]) || !record) return;
  uint32_t length = f.key_length() + 8u;
  if (length > kKeyLineMax) length = kKeyLineMax;
  line = trace_line_area(m);
  std::memcpy(line, "    KEY=", 8);
  std::memcpy(line + 8, record, length - 8);
  write_trace(m, false, "", length, line);
}

void iom_trace_server_line(Iom& m) {
  if (m.st.highest <= '0') return;
  unsigned char* w = m.w;
  iom_hex(m, m.op(), 2, w + kWOpHex);
  unsigned char line_status[2][4];
  digits(line_status[0], w[kWServerStatus], 4);
  digits(line_status[1], w[kWServerStatus + 1], 4);
  unsigned char tio[8], trio[8];
  digits(tio, get_native32(m.stats + kStatRequests) % 100000000u, 8);
  digits(trio, get_native32(m.stats + kStatSecond) % 100000000u, 8);
  unsigned char* line = trace_line_area(m);
  LineText{line}("OP=")(w + kWOpHex, 4)("    STATUS=")(line_status[0], 4)("/")(line_status[1], 4)(
      "    TIO=")(tio, 8)("    TRIO=")(trio, 8);
  write_trace(m, false, "", 70, line);
}

void iom_trace_before(Iom& m, unsigned char* block) {
  const IomFcb f = m.fcb(block);
  const unsigned char fn = m.function();
  if (iom_is_open(fn)) {
    unsigned char* buffer = obtain_trace_buffer(m);
    if (!buffer) return;
    // The record must fit the buffer: the name is cut to the room behind the fixed parts.
    uint32_t n = f.name_length();
    if (n > kTraceBufferSize - kOpenRecordHead) n = kTraceBufferSize - kOpenRecordHead;
    std::memset(buffer, 0, kOpenRecordHead);
    buffer[0] = 1;
    put_native16(buffer + 5, static_cast<uint16_t>(n + 180));
    // A short block is 98 bytes: nothing behind it is read, the rest of the field stays zero.
    std::memcpy(buffer + 7, block, f.size() < kRecordBlockPart ? f.size() : kRecordBlockPart);
    const unsigned char* kdb = f.key_definition();
    if (f.organisation() == 2 && kdb) std::memcpy(buffer + 7 + kRecordBlockPart, kdb, kRecordKeyPart);
    const unsigned char* name = f.file_name();
    if (name) std::memcpy(buffer + kOpenRecordHead, name, n);
    return;
  }
  if (fn != FH_OP_CLOSE) return;
  unsigned char* buffer = trace_buffer(m);
  if (!buffer) return;
  buffer[0] = 3;
  std::memcpy(buffer + 1, f.handle(), 4);
  write_trace(m, true, "CLOSE", 5, buffer);
}

void iom_trace_after(Iom& m, unsigned char* block) {
  const IomFcb f = m.fcb(block);
  const unsigned char fn = m.function();
  unsigned char* buffer = trace_buffer(m);
  if (!buffer) return;
  if (iom_is_open(fn)) {
    // The record was prepared before the open; only the handle was unknown then.
    if (buffer[0] != 1) return;
    std::memcpy(buffer + 1, f.handle(), 4);
    uint16_t n;
    std::memcpy(&n, buffer + 5, 2);
    write_trace(m, true, "FCD", n - 180u + kOpenRecordHead, buffer);
    return;
  }
  if (!iom_is_read(fn)) return;
  uint32_t r = f.record_length();
  if (r > kTraceBufferSize - kDataRecordHead) r = kTraceBufferSize - kDataRecordHead;
  const unsigned char* record = f.record_area();
  if (!record) r = 0;
  buffer[0] = 2;
  std::memcpy(buffer + 1, f.handle(), 4);
  put_native16(buffer + 5, static_cast<uint16_t>(r + 4));
  if (m.cls() == IOM_CLASS_DATABASE) std::memcpy(buffer + 7, f.rba(), 4);
  else std::memset(buffer + 7, 0, 4);
  if (r) std::memcpy(buffer + kDataRecordHead, record, r);
  write_trace(m, true, "DATA", r + kDataRecordHead, buffer);
}
