// DBX42ECO's display and IMSPUTLI's listing (mfsreport.h).
#include "mfsreport.h"

#include <cstdio>
#include <cstring>

namespace mfs {

namespace {

// The length of the first n bytes of p without trailing blanks.
size_t trimmed(const unsigned char* p, size_t n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

bool blank(const unsigned char* p, size_t n) { return trimmed(p, n) == 0; }

// Compares exactly four bytes, so p must have four readable bytes and a shorter request word has
// to be blank-padded to four.
bool same(const unsigned char* p, const char* word) { return std::memcmp(p, word, 4) == 0; }

void show(const EchoOps& ops, const unsigned char* line, size_t n) {
  ops.display(ops.context, reinterpret_cast<const char*>(line), trimmed(line, n));
}

// "MFS" and the id, and the statement's first line when known, then text line `first`; the
// later non-blank lines indented. Each line shown, then listed.
void show_message(const EchoOps& ops, const unsigned char* block, const unsigned char* area) {
  constexpr size_t kIndent = 7;  // "MFSxxx "
  unsigned char line[kListLine];
  std::memset(line, ' ', sizeof line);
  std::memcpy(line, "MFS", 3);
  std::memcpy(line + 3, block + kReportId, 3);
  size_t at = kIndent;
  // A statement number of 0 means none is known; the text then starts right after the id, at
  // offset 7.
  if (const uint32_t n = ops.statement_line(ops.context)) {
    char number[24];
    const int w = std::snprintf(number, sizeof number, "line %u: ", n);
    std::memcpy(line + at, number, static_cast<size_t>(w));
    at += static_cast<size_t>(w);
  }
  // The 24 is the size of number, an upper bound for the prefix: "line ", at most 10 digits and ":
  // " take 17 characters.
  static_assert(kIndent + 24 + kTextColumns <= kListLine, "a header and a text line fit");
  bool headed = false;
  // A null area skips the loop, so the header alone goes out below.
  for (size_t k = 0; area && k < kTextLines; ++k) {
    const unsigned char* text = area + k * kTextColumns;
    if (blank(text, kTextColumns)) continue;
    if (headed) {
      std::memset(line, ' ', sizeof line);
      at = kIndent;
    }
    std::memcpy(line + at, text, kTextColumns);
    show(ops, line, sizeof line);
    // The listing gets the full blank-padded line, while the display gets it trimmed.
    ops.list_line(ops.context, line);
    headed = true;
  }
  if (!headed) {
    show(ops, line, sizeof line);
    ops.list_line(ops.context, line);
  }
}

}  // namespace

// The warning test comes first: "W01", "834" and "835" give 4, "L01" and "U01" give 12, and "S01"
// falls through to 8.
int16_t echo_severity(const unsigned char* id) {
  if (id[0] == 'W' || std::memcmp(id, "834", 3) == 0 || std::memcmp(id, "835", 3) == 0) return 4;
  if (id[0] == 'L' || id[0] == 'U') return 12;
  return 8;
}

int32_t echo_request(const EchoOps& ops, unsigned char* block, const unsigned char* item) {
  if (!block) return 0;
  if (same(block, kEchoProc) || same(block, kEchoSource) || same(block, kEchoAbort)) {
    if (item) show(ops, item, kEchoLine);
  } else if (same(block, kEchoMessage)) {
    // The severity is set before anything is shown: the caller reads it afterwards whatever the
    // listing does. A severity already set is the caller's.
    if (get16(block + kReportSeverity) == 0) {
      put16(block + kReportSeverity, echo_severity(block + kReportId));
    }
    show_message(ops, block, item);
  } else if (same(block, kEchoPercent)) {
    // Progress goes only to a terminal and never to the listing. The percentage is one byte, so
    // the text is at most 13 characters.
    if (ops.is_terminal(ops.context)) {
      char text[32];
      const int n = std::snprintf(text, sizeof text, "Progress %3u%%", block[kReportPercent]);
      ops.display(ops.context, text, static_cast<size_t>(n));
    }
  }
  return 0;
}

int32_t list_request(ListState& s, const ListOps& ops, const unsigned char* request,
                     const unsigned char* item) {
  if (!request) return 0;
  if (same(request, kListOpen)) {
    // An open while a listing is open is ignored, which keeps the current handle from being
    // overwritten and lost.
    if (s.open || !item || blank(item, kListName)) return 0;
    char name[kListName + 1];
    std::memcpy(name, item, kListName);
    name[trimmed(item, kListName)] = '\0';
    uint32_t handle = 0;
    // The state changes only on success; after a failed open, line and close requests do nothing.
    if (ops.open(name, &handle) == 0) {
      s.handle = handle;
      s.open = 1;
    }
  } else if (same(request, kListLineFunction)) {
    if (!s.open || !item) return 0;
    // One byte more than the widest line, for the newline.
    unsigned char line[kListLine + 1];
    const size_t n = trimmed(item, kListLine);
    std::memcpy(line, item, n);
    line[n] = '\n';
    uint64_t end = 0;
    // The current size is the write offset, so each line is appended; a blank item adds just a
    // newline.
    if (ops.size(s.handle, &end) == 0) {
      ops.write(s.handle, end, line, static_cast<uint32_t>(n + 1));
    }
  } else if (same(request, kListClose)) {
    list_cancel(s, ops);
  }
  return 0;
}

// Shared by the close request and outside callers. Clearing open makes a repeated call harmless
// and lets a new listing be opened.
void list_cancel(ListState& s, const ListOps& ops) {
  if (!s.open) return;
  ops.close(s.handle);
  s.open = 0;
  s.handle = 0;
}

}  // namespace mfs
