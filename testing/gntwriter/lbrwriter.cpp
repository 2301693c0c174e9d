// The program-library writer. See lbrwriter.h.
#include "lbrwriter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gntwriter.h"

namespace lbrw {
namespace {

// Lays out a program library in memory and can read its content from a text description. The text
// path fills a Library value and sets faults aside, then builds the file and patches it with those
// faults; a caller with a ready Library goes straight to the build step. There the directory
// entries are placed first, then the members' bytes, then the 256-byte header, because each step
// needs offsets found by the one before. Numbers are written big-endian.
constexpr size_t kHeaderSize = 256;
// The bytes before the name: next entry 4, block 4, length 4, time 2, date 2, a zero byte, flags
// 1, name length 1.
constexpr size_t kEntryFixed = 19;

// The highest byte goes first: width 2 and value 16 give 00 10. The vector grows when the value
// ends past it.
void put_be(std::vector<uint8_t>& b, size_t at, uint32_t width, uint64_t v) {
  if (b.size() < at + width) b.resize(at + width);
  for (uint32_t i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (width - 1 - i)));
}

// The whole word must be a number, so "16" and "0x10" are equal and "16k" fails.
bool number(const std::string& s, uint64_t* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  *v = std::strtoull(s.c_str(), &end, 0);
  return end && *end == '\0';
}

// An empty file is a success with no bytes; false means that it could not be opened.
bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The places of the entries once laid out.
struct Layout {
  // Has the same indexes as Library::entries, deleted ones included; the "next" fault relies on
  // that.
  std::vector<size_t> entry_at;
};

// Works in three passes: place the entries, place the data, write the entries. An entry needs the
// offset of its successor and the block of its data, so it cannot be written sooner.
Layout lay_out(const Library& library, std::vector<uint8_t>& file) {
  Layout layout;
  size_t next = kHeaderSize;
  size_t end = kHeaderSize;
  for (const Entry& e : library.entries) {
    // An explicit offset also moves the entries after it, since each default follows its
    // predecessor. With five-byte names the first two entries are at 256 and 256 + 19 + 5 = 280.
    const size_t at = e.at >= 0 ? static_cast<size_t>(e.at) : next;
    layout.entry_at.push_back(at);
    next = at + kEntryFixed + e.name.size();
    // The maximum is needed because an explicit offset may go back to a lower place.
    end = std::max(end, next);
  }
  // Members after the directory, each at a block boundary.
  const size_t unit = library.block_size ? library.block_size : 1;
  // Rounds up to a whole block: an end of 280 with 16-byte blocks gives 288, which is block 18.
  size_t data_at = (end + unit - 1) / unit * unit;
  std::vector<uint32_t> blocks(library.entries.size()), lengths(library.entries.size());
  // The last member placed, which aliases copy. Deleted entries leave it alone, so an alias after
  // one still refers to the member before it; an alias with no member before it gets zeros.
  uint32_t main_block = 0, main_length = 0;
  for (size_t i = 0; i < library.entries.size(); ++i) {
    const Entry& e = library.entries[i];
    if (e.flags & kAlias) {
      blocks[i] = main_block;
      lengths[i] = main_length;
      continue;
    }
    if (e.flags & kDeleted) continue;
    const size_t at = e.block >= 0 ? static_cast<size_t>(e.block) * unit : data_at;
    if (file.size() < at + e.data.size()) file.resize(at + e.data.size());
    std::copy(e.data.begin(), e.data.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    blocks[i] = main_block = static_cast<uint32_t>(at / unit);
    lengths[i] = main_length = static_cast<uint32_t>(e.data.size());
    // A member with an explicit block does not move the default position, so the next member
    // without one goes where it would have gone anyway.
    if (e.block < 0) data_at = (at + e.data.size() + unit - 1) / unit * unit;
  }
  for (size_t i = 0; i < library.entries.size(); ++i) {
    const Entry& e = library.entries[i];
    const size_t at = layout.entry_at[i];
    // Zero ends the chain.
    const size_t chained = i + 1 < library.entries.size() ? layout.entry_at[i + 1] : 0;
    put_be(file, at, 4, chained);
    put_be(file, at + 4, 4, blocks[i]);
    put_be(file, at + 8, 4, lengths[i]);
    put_be(file, at + 12, 2, e.dos_time);
    put_be(file, at + 14, 2, e.dos_date);
    put_be(file, at + 16, 1, 0);
    put_be(file, at + 17, 1, e.flags);
    put_be(file, at + 18, 1, e.name.size());
    // The writes above reach only the end of the fixed part, so the name needs its own room.
    if (file.size() < at + kEntryFixed + e.name.size()) file.resize(at + kEntryFixed + e.name.size());
    std::copy(e.name.begin(), e.name.end(), file.begin() + static_cast<std::ptrdiff_t>(at + kEntryFixed));
  }
  return layout;
}

// Also hands back the layout when asked, which the faults need to find entries by index.
std::vector<uint8_t> build_with(const Library& library, Layout* layout_out) {
  std::vector<uint8_t> file(kHeaderSize, 0);
  const Layout layout = lay_out(library, file);
  const std::string& sig = library.signature;
  // At most 25 bytes are copied; a shorter signature leaves zeros behind it.
  std::copy(sig.begin(), sig.begin() + std::min<size_t>(sig.size(), 25), file.begin());
  // Aliases count as live here; only deleted entries are left out of both totals.
  uint64_t live = 0, names = 0;
  for (const Entry& e : library.entries) {
    if (e.flags & kDeleted) continue;
    ++live;
    names += e.name.size();
  }
  const uint64_t first = layout.entry_at.empty() ? 0 : layout.entry_at[0];
  put_be(file, 144, 2, library.block_size);
  // The first entry's offset goes into one of two fields and the other stays zero: by default 148
  // holds 0 and 150 holds 256.
  put_be(file, 148, 2, library.short_directory ? first : 0);
  put_be(file, 150, 4, library.short_directory ? 0 : first);
  // A count given in the library is written even when it disagrees with the entries; a negative
  // one means the computed total.
  put_be(file, 154, 4, library.member_count >= 0 ? static_cast<uint64_t>(library.member_count) : live);
  put_be(file, 158, 4, library.name_total >= 0 ? static_cast<uint64_t>(library.name_total) : names);
  if (layout_out) *layout_out = layout;
  return file;
}

// Packs hours, minutes and two-second units into 5, 6 and 5 bits: 13:45:30 gives 0x6DAF. An odd
// second is rounded down.
bool dos_time(const std::string& s, uint16_t* out) {
  unsigned h = 0, m = 0, sec = 0;
  if (std::sscanf(s.c_str(), "%u:%u:%u", &h, &m, &sec) != 3) return false;
  *out = static_cast<uint16_t>(h << 11 | m << 5 | sec / 2);
  return true;
}

// Years count from 1980, so earlier ones are refused. 2024-03-15 packs as 44, 3 and 15, which
// gives 0x586F.
bool dos_date(const std::string& s, uint16_t* out) {
  unsigned y = 0, mo = 0, d = 0;
  if (std::sscanf(s.c_str(), "%u-%u-%u", &y, &mo, &d) != 3 || y < 1980) return false;
  *out = static_cast<uint16_t>((y - 1980) << 9 | mo << 5 | d);
  return true;
}

}  // namespace

std::vector<uint8_t> build(const Library& library) { return build_with(library, nullptr); }

// Stops at the first error and assigns *out only at the end, so a failure leaves the caller's
// vector unchanged.
bool write_from_text(const std::string& text, const std::string& base_dir,
                     std::vector<uint8_t>* out, std::string* error) {
  Library library;
  std::vector<std::pair<std::vector<std::string>, int>> faults;
  std::istringstream lines(text);
  std::string line;
  bool started = false;
  // Blank and comment lines are counted too, so messages give the line as an editor shows it.
  for (int n = 1; std::getline(lines, line); ++n) {
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.empty()) continue;
    auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(n) + ": " + why;
      return false;
    };
    uint64_t v = 0;
    if (!started) {
      if (w[0] != "library") return fail("a library description starts with \"library\"");
      started = true;
      continue;
    }
    // The number is part of the condition, so a malformed one falls through to "unknown
    // statement".
    if (w[0] == "block" && w.size() == 2 && number(w[1], &v)) {
      library.block_size = static_cast<uint16_t>(v);
    } else if (w[0] == "count" && w.size() == 2 && number(w[1], &v)) {
      library.member_count = static_cast<int64_t>(v);
    } else if (w[0] == "names" && w.size() == 2 && number(w[1], &v)) {
      library.name_total = static_cast<int64_t>(v);
    } else if (w[0] == "short-directory" && w.size() == 1) {
      library.short_directory = true;
    } else if (w[0] == "signature" && w.size() >= 2) {
      library.signature = line.substr(line.find(w[1]));
    } else if ((w[0] == "member" || w[0] == "alias" || w[0] == "deleted") && w.size() >= 2) {
      Entry e;
      e.name = w[1];
      e.flags = w[0] == "alias" ? kAlias : w[0] == "deleted" ? kDeleted : 0;
      size_t i = 2;
      // Takes options in pairs and stops at the first word that is not one, or whose number is
      // bad. For a member, i is then at the source kind.
      for (; i + 1 < w.size(); i += 2) {
        if (w[i] == "at" && number(w[i + 1], &v)) {
          e.at = static_cast<int64_t>(v);
        } else if (w[i] == "block" && number(w[i + 1], &v)) {
          e.block = static_cast<int64_t>(v);
        } else if (w[i] == "time") {
          if (!dos_time(w[i + 1], &e.dos_time)) return fail("bad time");
        } else if (w[i] == "date") {
          if (!dos_date(w[i + 1], &e.dos_date)) return fail("bad date");
        } else {
          break;
        }
      }
      if (w[0] == "member") {
        if (i + 1 >= w.size()) return fail("a member needs a source");
        const std::string& kind = w[i];
        if (kind == "gnt") {
          std::string why;
          if (!gntw::write_from_file(base_dir + "/" + w[i + 1], &e.data, &why)) return fail(why);
        } else if (kind == "file") {
          if (!read_file(base_dir + "/" + w[i + 1], &e.data)) return fail("cannot read " + w[i + 1]);
        } else if (kind == "bytes") {
          for (size_t k = i + 1; k < w.size(); ++k) {
            if (!number("0x" + w[k], &v) || v > 0xFF) return fail("bad byte " + w[k]);
            e.data.push_back(static_cast<uint8_t>(v));
          }
        } else if (kind == "text") {
          for (size_t k = i + 1; k < w.size(); ++k) {
            // The line was split into words, so any run of spaces becomes one: "text A   B" gives
            // 41 20 42 0A.
            if (k > i + 1) e.data.push_back(' ');
            e.data.insert(e.data.end(), w[k].begin(), w[k].end());
          }
          e.data.push_back('\n');
        } else {
          return fail("unknown member source " + kind);
        }
      } else if (i != w.size()) {
        // Aliases and deleted entries have no source, so the options must use up the line.
        return fail("unknown option " + w[i]);
      }
      library.entries.push_back(std::move(e));
    } else if ((w[0] == "next" && w.size() == 3) || (w[0] == "set" && w.size() == 5) ||
               (w[0] == "cut" && w.size() == 2)) {
      // Kept with its line number, because it is checked and applied only after the build, when
      // the line loop is over.
      faults.push_back({w, n});
    } else {
      return fail("unknown statement " + w[0]);
    }
  }
  if (!started) {
    *error = "empty description";
    return false;
  }
  Layout layout;
  std::vector<uint8_t> file = build_with(library, &layout);
  for (const auto& [w, n] : faults) {
    uint64_t a = 0, b = 0, c = 0;
    // The init-capture copies n, since a structured binding cannot be captured by plain reference
    // before C++20.
    auto fail = [&, n = n](const std::string& why) {
      *error = "line " + std::to_string(n) + ": " + why;
      return false;
    };
    if (w[0] == "next") {
      if (!number(w[1], &a) || !number(w[2], &b) || a >= layout.entry_at.size()) {
        return fail("bad next");
      }
      // The next field is the first four bytes of an entry. The offset is not checked, so with
      // default placement "next 1 256" makes the chain loop from the second entry back to the
      // first.
      put_be(file, layout.entry_at[a], 4, b);
    } else if (w[0] == "set") {
      if (w[1] != "file" || !number(w[2], &a) || !number(w[3], &b) || !number(w[4], &c) ||
          b == 0 || b > 8) {
        return fail("bad set");
      }
      put_be(file, a, static_cast<uint32_t>(b), c);
    } else {
      if (!number(w[1], &a)) return fail("bad cut");
      // Only shortens; a cut beyond the end changes nothing.
      if (a < file.size()) file.resize(a);
    }
  }
  *out = std::move(file);
  return true;
}

// Member sources resolve against the description's directory, not the current one, unless the path
// has no slash.
bool write_from_file(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  const size_t slash = path.find_last_of('/');
  return write_from_text(text.str(), slash == std::string::npos ? "." : path.substr(0, slash), out,
                         error);
}

}  // namespace lbrw
