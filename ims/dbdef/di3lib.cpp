// The library table of ZKIMSDI3: file names made from the IMSLIBnn settings, the file control
// block and key definition block every library file is opened with, the opens for retrieval
// (OPEN, OMAP) and for update (OAIN, OAIO, OAOT), the open of one library on demand, CFIL and
// CLOS. Every file request goes to ZKIMSIOM with the module's one IOM-REQUEST.
//
// A file name longer than the entry's 24 characters is refused rather than cut: a cut name would
// make OAOT and CFIL create or empty a file other than the one returned to the caller, and a
// search skip the library unseen. Such an entry is "E" and nothing is opened.
#include <cstring>

#include "ims/dbdef/di3.h"

namespace di3 {

namespace {

// An open that did not reach the file handler because the name does not fit the entry.
constexpr char kNameTooLong[] = "I\x02";

void put16(unsigned char* p, uint16_t v) { rt_put_be16(p, v); }

void put_address(const Di3Call& c, unsigned char* field, const void* p) {
  if (!c.ops.addr32_put(field, p)) c.ops.error(c.ops.context, kImsErrAddress);
}

void clear_table(const Di3Side& side) { std::memset(side.table, 0, kLibraries * side.entry_size); }

bool blank(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != ' ') return false;
  }
  return true;
}

// LIBRARY-FILE-NAME := the characters of from up to the first blank (at most n), then the side's
// file name; answers the name's length.
size_t make_file_name(const Di3Call& c, const char* from, size_t n) {
  Di3Work& w = c.w;
  const size_t literal = std::strlen(c.side.file_literal);
  std::memset(w.file_name, ' ', sizeof w.file_name);
  size_t length = 0;
  while (length < n && from[length] != ' ') ++length;
  std::memcpy(w.file_name, from, length);
  std::memcpy(w.file_name + length, c.side.file_literal, literal);
  return length + literal;
}

// The key definition block: one unique key of one component at the start of the record.
void build_key_block(const Di3Side& side) {
  unsigned char* k = side.key_block;
  std::memset(k, 0, kKeyBlockSize);
  put16(k + 0, kKeyBlockSize);
  put16(k + 6, 1);
  put16(k + 14, 1);
  put16(k + 16, 30);
  k[18] = 0x10;
  rt_put_be32(k + 36, static_cast<uint32_t>(side.key_length));
}

// The entry's file control block, binary zeros but for the fields of a library file.
void build_fcd(const Di3Call& c, unsigned char* entry) {
  const Di3Side& side = c.side;
  const auto record = static_cast<uint16_t>(side.record_size);
  unsigned char* f = entry + kEntryFcd;
  std::memset(f, 0, kFcdSize);
  f[4] = 0;     // short layout
  f[5] = 2;     // indexed
  f[6] = 0x88;  // access mode
  f[7] = 0x80;  // closed
  put16(f + 11, kNameLength);
  f[24] = 0x02;
  f[25] = 0x20;
  f[33] = 0x80;  // the newer status set
  f[34] = 8;
  put16(f + 38, record);
  f[47] = 0;
  put16(f + 48, record);
  put16(f + 50, record);
  put16(f + 54, static_cast<uint16_t>(side.key_length));
  put_address(c, f + 56, side.record);
  put_address(c, f + 60, entry + kEntryName);
  put_address(c, f + 64, side.key_block);
}

// Sets up library's entry from LIBRARY-FILE-NAME (length bytes) and opens it with function;
// LIBRARY-STATE "Y", "X" or "E". Answers the file status, or "I" X'02' for a name the entry
// cannot hold (no open made).
void setup_and_open(const Di3Call& c, int library, size_t length, unsigned char function,
                    unsigned char* status) {
  Di3Work& w = c.w;
  unsigned char* entry = c.side.entry(library);
  entry[kEntryState] = kOpening;
  if (length > kNameLength) {
    entry[kEntryState] = kFailed;
    std::memcpy(status, kNameTooLong, 2);
    return;
  }
  std::memcpy(entry + kEntryName, w.file_name, kNameLength);
  build_key_block(c.side);
  build_fcd(c, entry);
  di3_iom(c, library, function);
  std::memcpy(status, w.iom + kIomStatus, 2);
  entry[kEntryState] = std::memcmp(status, "00", 2) == 0   ? kOpen
                       : std::memcmp(status, "35", 2) == 0 ? kAbsent
                                                           : kFailed;
}

// Makes library's file name from its setting; false (and "X") for an absent library above 1.
bool name_library(const Di3Call& c, int library, size_t* length) {
  Di3Work& w = c.w;
  di3_ask_setting(c, library);
  if (library > 1 && blank(w.imslib_answer, kAnswerLength)) {
    c.side.entry(library)[kEntryState] = kAbsent;
    return false;
  }
  *length = make_file_name(c, w.imslib_answer, kAnswerLength);
  return true;
}

void set_key(Di3Work& w, const char number[2]) {
  std::memcpy(w.imslib_key, "IMSLIB", 6);
  std::memcpy(w.imslib_key + 6, number, 2);
}

void ask(const Di3Call& c) {
  ims_call(c.ops, c.names, kSiteSet,
           {ims_ref(c.w.imslib_key, sizeof c.w.imslib_key),
            ims_ref(c.w.imslib_answer, sizeof c.w.imslib_answer)});
}

}  // namespace

unsigned char* di3_entry(Di3Work& w, int library) { return w.table[library - 1]; }

bool di3_iom_status_is(const Di3Work& w, const char* s) {
  return std::memcmp(w.iom + kIomStatus, s, 2) == 0;
}

void di3_iom(const Di3Call& c, int library, unsigned char function) {
  Di3Work& w = c.w;
  w.iom[kIomFunction] = function;
  ims_call(c.ops, c.names, kSiteIom,
           {ims_ref(w.iom, kIomSize), ims_ref(c.side.entry(library) + kEntryFcd, kFcdSize)});
}

void di3_ask_setting(const Di3Call& c, int library) {
  const char number[2] = {static_cast<char>('0' + library / 10),
                          static_cast<char>('0' + library % 10)};
  set_key(c.w, number);
  ask(c);
}

void di3_open_on_demand(const Di3Call& c) {
  const int library = *c.side.current_library;
  size_t length = 0;
  if (!name_library(c, library, &length)) return;
  unsigned char status[2];
  setup_and_open(c, library, length, kOpenInput, status);
}

unsigned char di3_reach(const Di3Call& c, int library) {
  *c.side.current_library = static_cast<uint16_t>(library);
  unsigned char* entry = c.side.entry(library);
  if (entry[kEntryState] == kNotTried || entry[kEntryState] == ' ') di3_open_on_demand(c);
  return entry[kEntryState];
}

void di3_open_all(const Di3Call& c) {
  Di3Work& w = c.w;
  if (w.module_state != kClosed) return;
  clear_table(c.side);
  c.set_status("  ");
  for (int n = 1; n <= kLibraries && c.status_is("  "); ++n) {
    size_t length = 0;
    if (!name_library(c, n, &length)) continue;
    unsigned char status[2];
    setup_and_open(c, n, length, kOpenInput, status);
    if (std::memcmp(status, "00", 2) == 0) {
      c.set_status("00");
    } else if (std::memcmp(status, kNameTooLong, 2) == 0) {
      c.set_status('I', 0x04);  // the concatenation cannot be searched past this library
    } else if (std::memcmp(status, "35", 2) != 0) {
      c.set_status(status[0], status[1]);
    }
  }
  if (c.status_is("00")) {
    w.module_state = kRetrieval;
  } else if (c.status_is("  ")) {
    c.set_status("35");
  }
}

void di3_open_single(const Di3Call& c) {
  Di3Work& w = c.w;
  const Di3Side& side = c.side;
  if (static_cast<unsigned char>(*side.module_state) > ' ') return;
  clear_table(side);
  char number[2] = {static_cast<char>(c.area[0]), static_cast<char>(c.area[1])};
  if (std::memcmp(number, "  ", 2) <= 0) std::memcpy(number, "  ", 2);
  set_key(w, number);
  ask(c);
  *side.current_library = 1;
  unsigned char* area = c.area;
  if (std::memcmp(number, "01", 2) > 0 && static_cast<unsigned char>(w.imslib_answer[0]) <= ' ') {
    if (blank(w.imslib_answer + 1, kAnswerLength - 1)) {
      c.set_status('I', 0x03);
    } else {
      c.set_status('I', 0x02);
    }
    const size_t length = make_file_name(c, w.imslib_answer + 1, kAnswerLength - 1);
    std::memset(area, ' ', kOpenNameLength);
    std::memcpy(area, w.file_name, length);
    side.entry(1)[kEntryState] = kFailed;
    return;
  }
  const size_t length = make_file_name(c, w.imslib_answer, kAnswerLength);
  std::memset(area, ' ', kOpenNameLength);
  std::memcpy(area, w.file_name, kFileNameLength);
  const unsigned char function = c.function_is("OAOT")   ? kOpenOutput
                                 : c.function_is("OAIO") ? kOpenIo
                                                         : kOpenInput;
  unsigned char status[2];
  setup_and_open(c, 1, length, function, status);
  c.set_status(status[0], status[1]);
  if (side.entry(1)[kEntryState] == kOpen) *side.module_state = kUpdate;
}

void di3_create(const Di3Call& c, void (*close)(const Di3Call&)) {
  const Di3Side& side = c.side;
  // A CFIL while open would write a control record into whichever library is current.
  if (*side.module_state != kClosed) {
    c.set_status("47");
    return;
  }
  std::memcpy(c.function, "OAOT", 4);
  di3_open_single(c);
  if (c.status_is("00")) {
    std::memset(side.record, 0, side.record_size);
    side.record[0] = kControlRecord;
    std::memset(side.record + 1, ' ', 7);
    di3_iom(c, *side.current_library, kWrite);
    c.take_iom_status();
    std::memcpy(c.function, "CLOS", 4);
    close(c);
  }
  std::memcpy(c.function, "CFIL", 4);
}

void di3_close_files(const Di3Call& c) {
  const Di3Side& side = c.side;
  for (int n = 1; n <= kLibraries; ++n) {
    if (side.entry(n)[kEntryState] != kOpen) continue;
    di3_iom(c, n, kClose);
    if (!di3_iom_status_is(c.w, "00")) c.take_iom_status();
  }
  *side.module_state = kClosed;
  clear_table(side);
  *side.current_library = 0;
}

void di3_close(const Di3Call& c) {
  Di3Work& w = c.w;
  di3_close_files(c);
  di3_cache_clear(w);
  std::memset(w.current_dbd, ' ', sizeof w.current_dbd);
  w.browse_switch = 'N';
  w.stamp_switch = 'N';
}

Di3Side di3_main_side(Di3Work& w) {
  return {&w.module_state, &w.current_library, &w.table[0][0], kEntrySize,   w.record,
          kRecordSize,     kKeyLength,         w.key_block,  "DBDGEN2.DAT", di3_adjust};
}

}  // namespace di3
