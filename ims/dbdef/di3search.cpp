// Retrieval of ZKIMSDI3 across the libraries: GU and ISIT (a keyed read), STN< and SLIB
// (positioning on a DBD's first record) and GN (the DBD's next record), over the concatenation
// of the libraries in number order, and the DBD-LIBRARY-CACHE that sends a DBD found in a
// library above 1 straight back there. In update mode the same codes work on the one open
// library (di3read.cpp); while closed they answer "47".
//
// The loops keep the library they work on in CURRENT-LIBRARY, since the open on demand takes it
// from there; when a search ends without an answer it is set back to 0 with the current DBD.
#include <cstring>

#include "ims/dbdef/di3.h"

namespace di3 {

namespace {

constexpr char kBlankName[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// Hands the call to update mode, or answers "47" when the module is closed; false when the
// module is open for retrieval.
bool not_retrieval(const Di3Call& c, bool start) {
  if (c.w.module_state == kRetrieval) return false;
  if (c.w.module_state != kUpdate) {
    c.set_status("47");
  } else if (start) {
    di3_update_start(c);
  } else {
    di3_update_read(c);
  }
  return true;
}

// Appends (the record area's DBD name, CURRENT-LIBRARY) unless the search key is cached; a full
// cache takes nothing.
void cache_add(Di3Work& w) {
  if (w.cache_count > 0 && di3_cache_lookup(w) != 0) return;
  if (w.cache_count >= w.cache_capacity || w.cache_count >= kCacheCapacity) return;
  CacheEntry& e = w.cache[w.cache_count++];
  std::memcpy(e.name, w.record, 8);
  e.library = static_cast<uint8_t>(w.current_library);
}

// Keyed read of the caller's key in library; the file status is in the request block.
void read_key(const Di3Call& c, int library) {
  std::memcpy(c.w.record, c.area, kKeyLength);
  di3_iom(c, library, kReadKey);
}

// Positions library on the first record of the DBD named in the caller's area, leaving that
// record in the record area; answers the file status in out, "23" when the record read belongs
// to another DBD.
void position(const Di3Call& c, int library, unsigned char out[2]) {
  Di3Work& w = c.w;
  std::memset(w.record, 0, kKeyLength);
  std::memcpy(w.record, c.area, 8);
  di3_iom(c, library, kStartNotLess);
  if (di3_iom_status_is(w, "00")) di3_iom(c, library, kReadNext);
  std::memcpy(out, w.iom + kIomStatus, 2);
  if (std::memcmp(out, "00", 2) == 0 && std::memcmp(w.record, c.area, 8) != 0) {
    std::memcpy(out, "23", 2);
  }
}

void forget_position(Di3Work& w) {
  std::memcpy(w.current_dbd, kBlankName, 8);
  w.current_library = 0;
}

// SLIB's library number: two digits "01" to "25", else 0, which matches no library.
uint16_t slib_number(const unsigned char* function) {
  const unsigned char a = function[4], b = function[5];
  if (a < '0' || a > '9' || b < '0' || b > '9') return 0;
  const int n = (a - '0') * 10 + (b - '0');
  return n >= 1 && n <= kLibraries ? static_cast<uint16_t>(n) : 0;
}

}  // namespace

void di3_get_unique(const Di3Call& c, bool isit) {
  if (not_retrieval(c, false)) return;
  Di3Work& w = c.w;
  w.current_library = 0;
  std::memcpy(w.search_key, c.area, 8);
  if (const int hit = di3_cache_lookup(w)) {
    w.current_library = w.cache[hit - 1].library;
    if (di3_entry(w, w.current_library)[kEntryState] != kOpen) {
      c.set_status("47");
    } else {
      read_key(c, w.current_library);
      c.take_iom_status();
    }
  } else {
    c.set_status("  ");
    for (int n = 1; n <= kLibraries && c.status_is("  "); ++n) {
      const unsigned char state = di3_reach(c, n);
      if (state == kOpen) {
        read_key(c, n);
        if (di3_iom_status_is(w, "00")) {
          c.set_status("00");
          if (n > 1) cache_add(w);
        } else if (!di3_iom_status_is(w, "23")) {
          c.take_iom_status();
        }
      } else if (state == kFailed) {
        c.set_status('I', 0x04);
      }
    }
    if (c.status_is("  ")) c.set_status("23");
  }
  if (!c.status_is("00")) {
    forget_position(w);
    return;
  }
  if (isit) return;
  std::memcpy(w.current_dbd, w.record, 8);
  std::memcpy(c.area, w.record, kRecordSize);
  di3_adjust(c.area);
}

void di3_start_dbd(const Di3Call& c, bool slib) {
  if (not_retrieval(c, true)) return;
  Di3Work& w = c.w;
  if (slib) w.slib_library = slib_number(c.function);
  w.current_library = 0;
  std::memcpy(w.search_key, c.area, 8);
  unsigned char status[2];
  if (const int hit = di3_cache_lookup(w)) {
    // A cached DBD is served from its library, for SLIB as well.
    w.current_library = w.cache[hit - 1].library;
    if (di3_entry(w, w.current_library)[kEntryState] != kOpen) {
      c.set_status("47");
    } else {
      position(c, w.current_library, status);
      c.set_status(status[0], status[1]);
    }
  } else {
    c.set_status("  ");
    for (int n = 1; n <= kLibraries && c.status_is("  "); ++n) {
      const unsigned char state = di3_reach(c, n);
      if (state == kOpen) {
        position(c, n, status);
        if (std::memcmp(status, "00", 2) == 0) {
          if (!slib || n == w.slib_library) c.set_status("00");
          if (c.status_is("00") && n > 1) cache_add(w);
        } else if (std::memcmp(status, "23", 2) != 0) {
          c.set_status(status[0], status[1]);
        }
      } else if (state == kFailed) {
        c.set_status('I', 0x04);
      }
      if (slib && c.status_is("  ") && n == w.slib_library) c.set_status("23");
    }
    if (slib && c.status_is("23") && w.slib_library > 1 &&
        di3_entry(w, w.slib_library)[kEntryState] == kAbsent) {
      di3_ask_setting(c, w.slib_library);
      if (std::memcmp(w.imslib_answer, "                ", kAnswerLength) == 0) {
        c.set_status('I', 0x02);
      }
    }
    if (c.status_is("  ")) c.set_status("23");
  }
  if (c.status_is("00")) {
    std::memcpy(w.current_dbd, w.record, 8);
  } else {
    forget_position(w);
  }
}

void di3_get_next(const Di3Call& c) {
  if (not_retrieval(c, false)) return;
  Di3Work& w = c.w;
  if (std::memcmp(w.current_dbd, kBlankName, 8) <= 0) {
    c.set_status("23");
    return;
  }
  if (w.current_library == 0 || w.current_library > kLibraries ||
      di3_entry(w, w.current_library)[kEntryState] != kOpen) {
    c.set_status("47");
    return;
  }
  // After STN< or SLIB the record area already holds the DBD's first record.
  if (w.start_pending != 'Y') {
    di3_iom(c, w.current_library, kReadNext);
    c.take_iom_status();
    if (c.status_is("00") && std::memcmp(w.record, w.current_dbd, 8) != 0) c.set_status("10");
  }
  if (!c.status_is("00")) return;
  std::memcpy(c.area, w.record, kRecordSize);
  di3_adjust(c.area);
}

int di3_cache_lookup(Di3Work& w) {
  for (int i = 0; i < w.cache_count && i < kCacheCapacity; ++i) {
    if (std::memcmp(w.cache[i].name, w.search_key, 8) == 0) return w.found_index = i + 1;
  }
  return w.found_index = 0;
}

void di3_cache_clear(Di3Work& w) {
  w.cache_count = 0;
  std::memset(w.cache, 0, sizeof w.cache);
}

}  // namespace di3
