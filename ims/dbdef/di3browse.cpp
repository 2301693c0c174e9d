// The member browse: the DBD names of the open libraries in ascending order, each once, merged
// from every library's next name kept in its entry's browse fields. Among equal names the lowest
// library's copy is the one reported, as retrieval would find it. CURRENT-LIBRARY is the loops'
// counter, so a retrieval GN after a browse call finds no current library.
#include <cstring>

#include "ims/dbdef/di3.h"

namespace di3 {

namespace {

constexpr unsigned char kNoName[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr char kBlanks[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

unsigned char* browse_of(Di3Work& w, int library) { return di3_entry(w, library) + kEntryBrowse; }

// Starts library at key (not less) and reads on: the browse fields take the DBD name met, the
// type codes and the stamp of its first record. The control record, "10" and "23" leave the
// library without further names; any other failing status becomes LIB-STATUS.
void take_next_name(const Di3Call& c, int library, const unsigned char* key) {
  Di3Work& w = c.w;
  unsigned char* b = browse_of(w, library);
  std::memcpy(w.record, key, kKeyLength);
  di3_iom(c, library, kStartNotLess);
  if (di3_iom_status_is(w, "00")) di3_iom(c, library, kReadNext);
  const bool ok = di3_iom_status_is(w, "00");
  if (ok && w.record[0] != kControlRecord) {
    std::memcpy(b + kBrowseMember, w.record, 8);
    std::memcpy(b + kBrowseTypes, w.record + kRecTypes, 2);
    // Only a stamped first record of a level above P carries a stamp; any other first record
    // reports none, rather than the stamp of the DBD read before it.
    if (w.record[kRecLevel] > 'P' && di3_stamped(w.record)) {
      std::memcpy(b + kBrowseStamp, w.record + kRecStamp, 8);
    } else {
      std::memset(b + kBrowseStamp, 0, 8);
    }
  } else if (ok || di3_iom_status_is(w, "10") || di3_iom_status_is(w, "23")) {
    std::memcpy(b + kBrowseMember, kNoName, 8);
  } else {
    c.take_iom_status();
  }
}

// Puts the lowest next name into the caller's area, with its data unless only_name; "10" and the
// browse's end when no library has one.
void return_lowest(const Di3Call& c, bool only_name) {
  Di3Work& w = c.w;
  if (!only_name) std::memset(c.area, 0, kRecordSize);
  std::memcpy(c.area, kNoName, 8);
  for (int n = 1; n <= kLibraries; ++n) {
    const unsigned char* b = browse_of(w, n);
    if (std::memcmp(b + kBrowseMember, c.area, 8) >= 0) continue;
    std::memcpy(c.area, b + kBrowseMember, 8);
    if (only_name) continue;
    std::memcpy(c.area + kRecTypes, b + kBrowseTypes, 2);
    std::memcpy(c.area + kRecStamp, b + kBrowseStamp, 8);
  }
  if (std::memcmp(c.area, kNoName, 8) == 0) {
    w.browse_switch = 'N';
    c.set_status("10");
  }
}

// GMBF's work, for GMBR without a browse as well: every library's first name not below the start
// name in the caller's area.
void start_browse(const Di3Call& c, bool only_name) {
  Di3Work& w = c.w;
  for (int n = 1; n <= kLibraries; ++n) std::memcpy(browse_of(w, n) + kBrowseMember, kNoName, 8);
  if (w.module_state == kRetrieval) {
    // Every library is tried first; one that failed to open stops the browse before it starts.
    for (w.current_library = 1; w.current_library <= kLibraries && c.status_is("00");
         ++w.current_library) {
      if (di3_reach(c, w.current_library) != kFailed) continue;
      if (di3_iom_status_is(w, "00")) {
        c.set_status('I', 0x04);  // the searches' answer for such a library
      } else {
        c.take_iom_status();
      }
    }
    if (!c.status_is("00")) return;
  }
  unsigned char key[kKeyLength] = {};
  if (std::memcmp(c.area, kBlanks, 8) > 0) std::memcpy(key, c.area, 8);
  for (w.current_library = 1; w.current_library <= kLibraries && c.status_is("00");
       ++w.current_library) {
    if (di3_entry(w, w.current_library)[kEntryState] == kOpen) {
      take_next_name(c, w.current_library, key);
    }
  }
  if (!c.status_is("00")) return;
  w.browse_switch = 'Y';
  return_lowest(c, only_name);
}

bool closed(const Di3Call& c) {
  if (c.w.module_state != kClosed) return false;
  c.set_status("47");
  return true;
}

}  // namespace

void di3_browse_first(const Di3Call& c) {
  if (!closed(c)) start_browse(c, false);
}

void di3_browse_next(const Di3Call& c) {
  if (closed(c)) return;
  Di3Work& w = c.w;
  const bool only_name = c.function_is("GMBR");
  if (w.browse_switch != 'Y') {
    if (only_name) {
      start_browse(c, true);
    } else {
      c.set_status("47");
    }
    return;
  }
  // The name returned last is the lowest kept; every library holding it moves past it.
  unsigned char key[kKeyLength];
  std::memcpy(key, kNoName, 8);
  for (int n = 1; n <= kLibraries; ++n) {
    const unsigned char* member = browse_of(w, n) + kBrowseMember;
    if (std::memcmp(member, key, 8) < 0) std::memcpy(key, member, 8);
  }
  std::memset(key + 8, 0xFF, kKeyLength - 8);
  for (w.current_library = 1; w.current_library <= kLibraries; ++w.current_library) {
    if (std::memcmp(browse_of(w, w.current_library) + kBrowseMember, key, 8) == 0) {
      take_next_name(c, w.current_library, key);
    }
  }
  if (c.status_is("00")) {
    return_lowest(c, only_name);
  } else {
    w.browse_switch = 'N';
  }
}

}  // namespace di3
