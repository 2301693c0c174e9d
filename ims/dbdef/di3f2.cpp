// DBDDATF2, the module's second entry: the files DBDGEN2F.DAT of the libraries, 34-byte records
// with a 26-byte key whose first 16 bytes name a group. It has its own state, library table,
// record area and position, and shares the request block, the settings work fields, the DLET
// work fields and the DBD-LIBRARY-CACHE with ZKIMSDI3 under the same thread lock.
//
// Retrieval has no open of its own: a GU or STN< while closed passes the gate, which tells
// DBX42CAN and enters retrieval only while ZKIMSDI3 is open for retrieval. A search opens a
// library's file when it first reaches it, and only for a library ZKIMSDI3 has tried; it reads
// ZKIMSDI3's cache and never adds to it. Maintenance works on one library's file as ZKIMSDI3's
// does (di3lib.cpp, di3read.cpp, di3maint.cpp), through the call's side.
#include <cstring>
#include <utility>

#include "ims/dbdef/di3.h"

namespace di3 {

namespace {

constexpr size_t kFlag = 33;
constexpr size_t kNumbers[] = {26, 28, 30};
constexpr char kBlanks[kF2GroupLength + 1] = "                ";

void adjust_here(unsigned char* record) { f2_adjust(record, f2_little_endian()); }

void forget_position(Di3Work& w) {
  std::memcpy(w.f2_position, kBlanks, kF2GroupLength);
  w.f2_current_library = 0;
}

// The side's current library := library; its file is opened on demand when not yet tried and
// ZKIMSDI3 has tried the library. Answers the entry's LIBRARY-STATE.
unsigned char reach(const Di3Call& c, int library) {
  Di3Work& w = c.w;
  w.f2_current_library = static_cast<uint16_t>(library);
  unsigned char* entry = c.side.entry(library);
  if (entry[kEntryState] == kNotTried) {
    const unsigned char main = di3_entry(w, library)[kEntryState];
    if (main == kAbsent) {
      entry[kEntryState] = kAbsent;
    } else if (main > ' ') {
      di3_open_on_demand(c);
    }
  }
  return entry[kEntryState];
}

// Keyed read of the caller's 26-byte key in library.
void read_key(const Di3Call& c, int library) {
  std::memcpy(c.w.f2_record, c.area, kF2KeyLength);
  di3_iom(c, library, kReadKey);
}

// Positions library on the first record of the caller's group, which stays in the record area;
// "23" when the record read belongs to another group.
void position(const Di3Call& c, int library, unsigned char out[2]) {
  Di3Work& w = c.w;
  std::memset(w.f2_record, 0, kF2KeyLength);
  std::memcpy(w.f2_record, c.area, kF2GroupLength);
  di3_iom(c, library, kStartNotLess);
  if (di3_iom_status_is(w, "00")) di3_iom(c, library, kReadNext);
  std::memcpy(out, w.iom + kIomStatus, 2);
  if (std::memcmp(out, "00", 2) == 0 && std::memcmp(w.f2_record, c.area, kF2GroupLength) != 0) {
    std::memcpy(out, "23", 2);
  }
}

// The search of GU (keyed read) or STN< (positioning) over the libraries, or in the library
// ZKIMSDI3's cache names for the DBD. Leaves the answering library current.
void search(const Di3Call& c, bool start) {
  Di3Work& w = c.w;
  unsigned char status[2];
  auto attempt = [&](int library) {
    if (start) {
      position(c, library, status);
    } else {
      read_key(c, library);
      std::memcpy(status, w.iom + kIomStatus, 2);
    }
  };
  w.f2_current_library = 0;
  std::memcpy(w.search_key, c.area, 8);
  if (const int hit = di3_cache_lookup(w)) {
    if (reach(c, w.cache[hit - 1].library) != kOpen) {
      c.set_status("47");
    } else {
      attempt(w.f2_current_library);
      c.set_status(status[0], status[1]);
    }
    return;
  }
  c.set_status("  ");
  for (int n = 1; n <= kLibraries && c.status_is("  "); ++n) {
    const unsigned char state = reach(c, n);
    if (state == kOpen) {
      attempt(n);
      if (std::memcmp(status, "23", 2) != 0) c.set_status(status[0], status[1]);
    } else if (state == kFailed) {
      c.set_status('I', 0x04);
    }
  }
  if (c.status_is("  ")) c.set_status("23");
}

// GU, STN<: maintenance mode works on the one file; retrieval searches the libraries.
void get_unique(const Di3Call& c, bool start) {
  Di3Work& w = c.w;
  if (w.f2_state == kUpdate) {
    if (start) {
      di3_update_start(c);
    } else {
      di3_update_read(c);
    }
    return;
  }
  if (w.f2_state != kRetrieval) return c.set_status("47");
  search(c, start);
  if (!c.status_is("00")) return forget_position(w);
  std::memcpy(w.f2_position, w.f2_record, kF2GroupLength);
  if (start) return;
  std::memcpy(c.area, w.f2_record, kF2RecordSize);
  adjust_here(c.area);
}

// GN: the next record of the current group in its library; in maintenance mode the next record.
void get_next(const Di3Call& c) {
  Di3Work& w = c.w;
  if (w.f2_state == kUpdate) return di3_update_read(c);
  if (w.f2_state != kRetrieval) return c.set_status("47");
  if (std::memcmp(w.f2_position, kBlanks, 8) <= 0 ||
      std::memcmp(w.f2_position + 8, kBlanks, 8) <= 0) {
    return c.set_status("23");
  }
  const int library = w.f2_current_library;
  if (library == 0 || library > kLibraries || c.side.entry(library)[kEntryState] != kOpen) {
    return c.set_status("47");
  }
  // After STN< the record area already holds the group's first record.
  if (w.f2_start_pending != 'Y') {
    di3_iom(c, library, kReadNext);
    c.take_iom_status();
    if (c.status_is("00") && std::memcmp(w.f2_record, w.f2_position, kF2GroupLength) != 0) {
      c.set_status("10");
    }
  }
  if (!c.status_is("00")) return;
  std::memcpy(c.area, w.f2_record, kF2RecordSize);
  adjust_here(c.area);
}

// REPL, ISRT: the caller's record goes out from the record area with its flag marked.
void write(const Di3Call& c) {
  Di3Work& w = c.w;
  if (!di3_enter_update(c)) return;
  std::memcpy(w.f2_record, c.area, kF2RecordSize);
  f2_mark(w.f2_record, f2_little_endian());
  di3_iom(c, 1, c.function_is("ISRT") ? kWrite : kRewrite);
  c.take_iom_status();
}

// CLOS: DBDDATF2's files only; ZKIMSDI3 and the cache are left alone.
void close(const Di3Call& c) {
  di3_close_files(c);
  forget_position(c.w);
}

void dispatch(const Di3Call& c) {
  if (c.function_is("GU  ")) {
    get_unique(c, false);
  } else if (c.function_is("GN  ")) {
    get_next(c);
  } else if (c.function_is("STN<")) {
    get_unique(c, true);
  } else if (c.function_is("READ")) {
    di3_update_read(c);
  } else if (c.function_is("DLET")) {
    di3_delete_dbd(c);
  } else if (c.function_is("REPL") || c.function_is("ISRT")) {
    write(c);
  } else if (c.function_is("OAIN") || c.function_is("OAIO") || c.function_is("OAOT")) {
    di3_open_single(c);
  } else if (c.function_is("CLOS")) {
    close(c);
  } else if (c.function_is("CFIL")) {
    di3_create(c, close);
  } else if (c.function_is("?OPN")) {
    c.set_status(static_cast<unsigned char>(c.w.f2_state), ' ');
  } else {
    c.set_status("86");
  }
}

// The retrieval gate of a GU or STN< while closed: DBX42CAN is told, and retrieval begins when
// ZKIMSDI3 is open for retrieval. False (status "41") when it is not.
bool pass_gate(const Di3Call& c) {
  Di3Work& w = c.w;
  if (static_cast<unsigned char>(w.f2_state) > ' ') return true;
  if (!c.function_is("GU  ") && !c.function_is("STN<")) return true;
  std::memcpy(w.f2_open_request, "OPENF2  ", 8);
  ims_call(c.ops, c.names, kSiteCan, {ims_ref(w.f2_open_request, sizeof w.f2_open_request)});
  if (w.module_state != kRetrieval) {
    c.set_status("41");
    return false;
  }
  w.f2_state = kRetrieval;
  std::memset(w.f2_table, 0, sizeof w.f2_table);
  return true;
}

}  // namespace

bool f2_little_endian() {
  const uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

void f2_mark(unsigned char* r, bool little_endian) {
  unsigned char& flag = r[kFlag];
  if (little_endian) {
    if (flag <= ' ') flag = 'N';
  } else {
    flag = flag == 'Y' ? 'y' : flag == 'M' ? 'm' : 'n';
  }
}

void f2_adjust(unsigned char* r, bool little_endian) {
  unsigned char& flag = r[kFlag];
  // A lower-case flag marks a record written on a big-endian machine.
  const bool big_writer = flag == 'y' || flag == 'm' || flag == 'n';
  if (big_writer) flag = static_cast<unsigned char>(flag - 'a' + 'A');
  if (little_endian != big_writer) return;
  for (size_t at : kNumbers) std::swap(r[at], r[at + 1]);
}

Di3Side di3_f2_side(Di3Work& w) {
  return {&w.f2_state,    &w.f2_current_library, &w.f2_table[0][0], kF2EntrySize,   w.f2_record,
          kF2RecordSize, kF2KeyLength,          w.f2_key_block,    "DBDGEN2F.DAT", adjust_here};
}

int32_t f2_request(Di3Work& w, const ImsOps& ops, ImsNames& names, unsigned char* function,
                   unsigned char* status, unsigned char* area) {
  di3_lock(w, ops, names);
  if (function && status && area) {
    const Di3Call c{w, ops, names, function, status, area, nullptr, di3_f2_side(w)};
    c.set_status("00");
    if (!pass_gate(c)) return di3_unlock(ops, names);
    dispatch(c);
    w.f2_start_pending = c.function_is("STN<") ? 'Y' : 'N';
  }
  return di3_unlock(ops, names);
}

}  // namespace di3
