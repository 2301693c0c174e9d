// The generated-code file writer. See gntwriter.h.
#include "gntwriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace gntw {
namespace {

// Turns a line-based text description into the bytes of a COFF object file. The parser collects
// everything into one Description, and build then appends the parts to a single byte vector in
// file order: headers, section data, relocations, symbols, string table. Header fields are filled
// in after that, once the offsets they hold are known, and the faults run last over the finished
// bytes. Errors travel as a false return with a message in the caller's string, and the first one
// stops the work.
constexpr size_t kFileHeader = 20;
constexpr size_t kSectionHeader = 40;
constexpr size_t kReloc = 10;
constexpr size_t kSymbol = 18;
constexpr size_t kHeaderAt = 16;          // the program header within the header section
constexpr size_t kProgramHeaderSize = 0x78;
constexpr uint8_t kClassExternal = 2;
constexpr uint8_t kClassStatic = 3;
constexpr uint16_t kDir32 = 6;

struct Section {
  std::string name;
  uint32_t characteristics = 0;
  std::vector<uint8_t> data;
  // The zeros stay in data so that the section header gets the right size, but build copies no
  // bytes for the section and leaves its raw-data offset 0.
  bool zero_filled = false;
  // Such a section has no data until build makes it, because the marker, names and fields may
  // stand on lines after the section statement.
  bool header = false;
};

// The defaults describe an undefined external: section 0 and value 0. In COFF, section 0 with a
// nonzero value means a common item of that size.
struct Symbol {
  std::string name;
  uint32_t value = 0;
  int16_t section = 0;
  uint16_t type = 0;
  uint8_t storage = kClassExternal;
};

// The symbol stays as text until build, so a relocation may name a symbol that is declared further
// down.
struct Reloc {
  uint32_t section;  // 1-based
  uint32_t place;
  std::string symbol;  // a name, or "#index"
  uint16_t type;
};

// A fault is kept as its words, since the offsets it refers to exist only after the file has been
// laid out.
struct Fault {
  std::vector<std::string> words;
  int line;
};

struct Description {
  uint16_t machine = 0x0329;
  uint32_t optional = 0;
  std::vector<Section> sections;
  std::vector<Symbol> symbols;
  std::vector<Reloc> relocs;
  std::vector<std::string> names;
  // Applied in order, so where two fields overlap the later one wins.
  std::vector<std::pair<uint32_t, std::pair<uint32_t, uint64_t>>> fields;  // offset, width, value
  std::string marker = "_ZK_GNT_";
  std::vector<Fault> faults;
};

// Writes little-endian and grows the vector when the value ends past it, which is how build
// appends records: width 2 and value 0x0329 give the bytes 29 03.
void put(std::vector<uint8_t>& b, size_t at, uint32_t width, uint64_t v) {
  if (b.size() < at + width) b.resize(at + width);
  for (uint32_t i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The whole word must be a number, so "12x" fails. Base 0 lets strtoull read the prefix: 0x is hex
// and a leading 0 is octal, so "010" is 8. A minus sign is accepted and wraps, which lets -1 serve
// as a section number.
bool number(const std::string& s, uint64_t* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  *v = std::strtoull(s.c_str(), &end, 0);
  return end && *end == '\0';
}

// text and statement call each other: an include statement runs text again on the same
// Description, so included statements act as if they stood in place of the include line.
class Parser {
 public:
  Parser(Description* d, std::string* error) : d_(d), error_(error) {}

  // Stops at the first bad statement and puts file and line before its message. Each enclosing
  // include adds its own place in front, as in "description:3: ./x.txt:2: number expected".
  bool text(const std::string& text, const std::string& base_dir, const std::string& file) {
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      ++n;
      if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string x; words >> x;) w.push_back(x);
      if (w.empty()) continue;
      if (!statement(w, base_dir)) {
        if (error_->empty()) *error_ = "bad statement";
        *error_ = file + ":" + std::to_string(n) + ": " + *error_;
        return false;
      }
    }
    return true;
  }

 private:
  // Returns false so that a caller can set the message and leave in one expression.
  bool fail(const char* why) {
    *error_ = why;
    return false;
  }
  bool num(const std::string& s, uint64_t* v) { return number(s, v) || fail("number expected"); }

  // The first word and the word count together choose the branch, so a known statement with too
  // few words ends as "unknown statement". Values are cast to the width of their field.
  bool statement(const std::vector<std::string>& w, const std::string& base_dir) {
    uint64_t a = 0, b = 0, c = 0;
    const std::string& k = w[0];
    if (k == "machine" && w.size() == 2) {
      if (!num(w[1], &a)) return false;
      d_->machine = static_cast<uint16_t>(a);
    } else if (k == "optional" && w.size() == 2) {
      if (!num(w[1], &a)) return false;
      d_->optional = static_cast<uint32_t>(a);
    } else if (k == "section" && w.size() >= 4) {
      Section s;
      s.name = w[1];
      if (!num(w[2], &a)) return false;
      s.characteristics = static_cast<uint32_t>(a);
      if (w[3] == "bytes") {
        for (size_t i = 4; i < w.size(); ++i) {
          // The added prefix makes the word hex: "1F" gives 31, while "1FF" is refused as larger
          // than a byte.
          if (!num("0x" + w[i], &b) || b > 0xFF) return fail("hex byte expected");
          s.data.push_back(static_cast<uint8_t>(b));
        }
      } else if (w[3] == "size" && w.size() == 5) {
        if (!num(w[4], &b)) return false;
        s.data.assign(b, 0);
        s.zero_filled = true;
      } else if (w[3] == "header" && w.size() == 4) {
        s.header = true;
      } else {
        return fail("section: bytes, size or header expected");
      }
      d_->sections.push_back(std::move(s));
    } else if (k == "marker" && w.size() == 2) {
      // "none" becomes eight NUL bytes, not an empty string, because the marker always fills bytes
      // 4 to 11 of the section.
      d_->marker = w[1] == "none" ? std::string(8, '\0') : w[1];
      if (d_->marker.size() != 8) return fail("the marker has 8 characters");
    } else if (k == "program" && w.size() >= 2) {
      // Replaces the list instead of adding to it, so a program statement after an include
      // overrides the included names.
      d_->names.assign(w.begin() + 1, w.end());
    } else if (k == "field" && w.size() == 4) {
      if (!num(w[1], &a) || !num(w[2], &b) || !num(w[3], &c)) return false;
      // A field may end exactly at the end of the header: width 8 at 0x70 reaches 0x78 and passes,
      // at 0x71 it fails.
      if (b == 0 || b > 8 || a + b > kProgramHeaderSize) return fail("field outside the header");
      d_->fields.push_back({static_cast<uint32_t>(a), {static_cast<uint32_t>(b), c}});
    } else if ((k == "symbol" || k == "static") && w.size() >= 3) {
      Symbol s;
      s.name = w[1];
      s.storage = k == "static" ? kClassStatic : kClassExternal;
      // Nothing to set, as the defaults already mean undefined; the branch keeps the word from
      // being read as a section number.
      if (w[2] == "undefined" && w.size() == 3 && k == "symbol") {
      } else if (w[2] == "common" && w.size() == 4 && k == "symbol") {
        if (!num(w[3], &a)) return false;
        s.value = static_cast<uint32_t>(a);
      } else if (w.size() == 4 || (w.size() == 6 && w[4] == "type")) {
        if (!num(w[2], &a) || !num(w[3], &b)) return false;
        // A section given as -1 is stored as 0xFFFF, which COFF reads as an absolute symbol.
        s.section = static_cast<int16_t>(a);
        s.value = static_cast<uint32_t>(b);
        if (w.size() == 6) {
          if (!num(w[5], &c)) return false;
          s.type = static_cast<uint16_t>(c);
        }
      } else {
        return fail("symbol: SECTION VALUE [type T], undefined or common SIZE expected");
      }
      d_->symbols.push_back(s);
    } else if (k == "reloc" && w.size() == 5) {
      if (!num(w[1], &a) || !num(w[2], &b) || !num(w[4], &c)) return false;
      d_->relocs.push_back({static_cast<uint32_t>(a), static_cast<uint32_t>(b), w[3],
                            static_cast<uint16_t>(c)});
    } else if (k == "include" && w.size() == 2) {
      std::string path = w[1][0] == '/' ? w[1] : base_dir + "/" + w[1];
      std::ifstream f(path);
      if (!f) return fail("cannot read the included file");
      std::stringstream all;
      all << f.rdbuf();
      size_t slash = path.find_last_of('/');
      // Nested includes resolve against the directory of the file that holds them, not that of the
      // outermost description.
      return text(all.str(), slash == std::string::npos ? "." : path.substr(0, slash), path);
    } else if ((k == "set" && w.size() >= 4) || (k == "cut" && w.size() == 2)) {
      d_->faults.push_back({w, 0});
    } else {
      return fail("unknown statement");
    }
    return true;
  }

  Description* d_;
  std::string* error_;
};

// The header section's data: the pointer word, the marker, the header, the names.
void build_header_section(const Description& d, Section* s) {
  std::vector<uint8_t>& b = s->data;
  b.assign(kHeaderAt + kProgramHeaderSize, 0);
  // Holds 16, the header's offset in this section. The relocation at place 0 adds the section's
  // address to it.
  put(b, 0, 4, kHeaderAt);
  std::memcpy(b.data() + 4, d.marker.data(), 8);
  // The value is 16 + 120 = 136. It is eight bytes wide, but the relocation build adds here covers
  // the low four.
  put(b, kHeaderAt, 8, kHeaderAt + kProgramHeaderSize);  // the names follow the header
  // Runs after the names offset is written, so a field at offset 0 replaces it.
  for (const auto& [offset, f] : d.fields) put(b, kHeaderAt + offset, f.first, f.second);
  for (const std::string& n : d.names) {
    b.insert(b.end(), n.begin(), n.end());
    b.push_back(0);
  }
  // An empty name ends the list: names A and BC give 41 00 42 43 00 00.
  b.push_back(0);
}

// Where the parts of the finished file lie.
struct Places {
  size_t section_headers = 0;
  std::vector<size_t> relocs;  // of each section
  size_t symbols = 0;
  size_t strings = 0;
};

// Patches bytes at places recorded by build and adjusts nothing else, so counts and offsets
// elsewhere keep their values. A set past the end makes the file longer.
bool apply_fault(const Fault& f, const Places& places, std::vector<uint8_t>& file,
                 std::string* error) {
  const auto& w = f.words;
  if (w[0] == "cut") {
    uint64_t n = 0;
    if (!number(w[1], &n)) return false;
    if (n < file.size()) file.resize(n);
    return true;
  }
  // set WHAT [indexes...] OFFSET WIDTH VALUE
  std::vector<uint64_t> v;
  // The last three numbers are offset, width and value; those before them are indexes. "set
  // section 2 16 4 100" with no optional header writes 100 at 20 + 40 + 16 = 76, the raw-data size
  // of the second section.
  for (size_t i = 2; i < w.size(); ++i) {
    uint64_t x = 0;
    if (!number(w[i], &x)) {
      *error = "set: number expected";
      return false;
    }
    v.push_back(x);
  }
  size_t base = 0;
  size_t n = v.size();
  const std::string& what = w[1];
  if (what == "file" && n == 3) {
    base = 0;
  } else if (what == "header" && n == 3) {
    base = 0;
  } else if (what == "section" && n == 4) {
    base = places.section_headers + (v[0] - 1) * kSectionHeader;
  } else if (what == "reloc" && n == 5 && v[0] >= 1 && v[0] <= places.relocs.size()) {
    // The section number is checked because it indexes a vector; the relocation number only scales
    // an offset.
    base = places.relocs[v[0] - 1] + v[1] * kReloc;
  } else if (what == "symbol" && n == 4) {
    base = places.symbols + v[0] * kSymbol;
  } else if (what == "strtab" && n == 3) {
    base = places.strings;
  } else {
    *error = "set: unknown form";
    return false;
  }
  put(file, base + v[n - 3], static_cast<uint32_t>(v[n - 2]), v[n - 1]);
  return true;
}

// Changes the Description: it fills the header section and appends its symbol and relocations, so
// a second call on the same value would add them again.
bool build(Description& d, std::vector<uint8_t>* out, std::string* error) {
  if (d.sections.empty()) {
    *error = "no section";
    return false;
  }
  // The header section's own symbol and relocations.
  for (size_t i = 0; i < d.sections.size(); ++i) {
    if (!d.sections[i].header) continue;
    build_header_section(d, &d.sections[i]);
    // Appended after the described symbols, so their table indexes do not move.
    Symbol s{".header", 0, static_cast<int16_t>(i + 1), 0, kClassStatic};
    d.symbols.push_back(s);
    d.relocs.push_back({static_cast<uint32_t>(i + 1), 0, ".header", kDir32});
    d.relocs.push_back({static_cast<uint32_t>(i + 1), kHeaderAt, ".header", kDir32});
  }
  std::map<std::string, uint32_t> index;
  // emplace keeps the first of two equal names, so a relocation by name uses that one, though both
  // get a record. A position here is also the table index, as no auxiliary records are written.
  for (size_t i = 0; i < d.symbols.size(); ++i) index.emplace(d.symbols[i].name, i);

  // Reserves the headers as zeros. With two sections and no optional header the data starts at 20
  // + 80 = 100.
  std::vector<uint8_t> f(kFileHeader + d.optional + kSectionHeader * d.sections.size(), 0);
  Places places;
  places.section_headers = kFileHeader + d.optional;
  places.relocs.assign(d.sections.size(), 0);
  std::vector<size_t> data_at(d.sections.size(), 0);
  for (size_t i = 0; i < d.sections.size(); ++i) {
    if (d.sections[i].zero_filled) continue;
    data_at[i] = f.size();
    f.insert(f.end(), d.sections[i].data.begin(), d.sections[i].data.end());
  }
  std::vector<uint32_t> reloc_count(d.sections.size(), 0);
  for (size_t i = 0; i < d.sections.size(); ++i) {
    places.relocs[i] = f.size();
    // Scanning the whole list once for each section groups the records by section, as COFF needs,
    // and keeps their described order within it.
    for (const Reloc& r : d.relocs) {
      if (r.section != i + 1) continue;
      uint64_t sym = 0;
      if (r.symbol[0] == '#') {
        if (!number(r.symbol.substr(1), &sym)) {
          *error = "reloc: bad index " + r.symbol;
          return false;
        }
      } else if (auto it = index.find(r.symbol); it != index.end()) {
        sym = it->second;
      } else {
        *error = "reloc: unknown symbol " + r.symbol;
        return false;
      }
      // Taken once, because each put below makes the file longer.
      size_t at = f.size();
      put(f, at, 4, r.place);
      put(f, at + 4, 4, sym);
      put(f, at + 8, 2, r.type);
      ++reloc_count[i];
    }
  }
  // The loop above passes over a relocation whose section number matches no section; this check
  // turns that into an error.
  for (const Reloc& r : d.relocs) {
    if (r.section == 0 || r.section > d.sections.size()) {
      *error = "reloc: no section " + std::to_string(r.section);
      return false;
    }
  }
  places.symbols = f.size();
  // The first four bytes are the table's own size, so string offsets start at 4.
  std::vector<uint8_t> strings(4, 0);
  for (const Symbol& s : d.symbols) {
    size_t at = f.size();
    f.resize(at + kSymbol, 0);
    // A name of exactly eight bytes fills the field and has no terminating zero.
    if (s.name.size() <= 8) {
      std::memcpy(f.data() + at, s.name.data(), s.name.size());
    } else {
      // The first four name bytes stay zero, which marks the next four as a string-table offset.
      // After a ten-character name at 4, the next long name is at 15.
      put(f, at + 4, 4, strings.size());
      strings.insert(strings.end(), s.name.begin(), s.name.end());
      strings.push_back(0);
    }
    put(f, at + 8, 4, s.value);
    put(f, at + 12, 2, static_cast<uint16_t>(s.section));
    put(f, at + 14, 2, s.type);
    f[at + 16] = s.storage;
  }
  put(strings, 0, 4, strings.size());
  places.strings = f.size();
  f.insert(f.end(), strings.begin(), strings.end());

  // The timestamp at 4 and the flags at 18 stay zero, so equal descriptions give equal bytes.
  put(f, 0, 2, d.machine);
  put(f, 2, 2, d.sections.size());
  put(f, 8, 4, places.symbols);
  put(f, 12, 4, d.symbols.size());
  put(f, 16, 2, d.optional);
  for (size_t i = 0; i < d.sections.size(); ++i) {
    const Section& s = d.sections[i];
    size_t h = places.section_headers + i * kSectionHeader;
    std::memcpy(f.data() + h, s.name.data(), std::min<size_t>(8, s.name.size()));
    put(f, h + 16, 4, s.data.size());
    put(f, h + 20, 4, data_at[i]);
    put(f, h + 24, 4, reloc_count[i] ? places.relocs[i] : 0);
    put(f, h + 32, 2, reloc_count[i]);
    put(f, h + 36, 4, s.characteristics);
  }
  // Each fault sees the result of those before it, while the recorded places stay those of the
  // full layout, even after a cut.
  for (const Fault& fault : d.faults) {
    if (!apply_fault(fault, places, f, error)) return false;
  }
  *out = std::move(f);
  return true;
}

}  // namespace

// build assigns *out as its last step, so a failure leaves the caller's vector as it was.
bool write_from_text(const std::string& text, const std::string& base_dir,
                     std::vector<uint8_t>* out, std::string* error) {
  Description d;
  std::string why;
  Parser p(&d, &why);
  if (!p.text(text, base_dir, "description") || !build(d, out, &why)) {
    *error = why;
    return false;
  }
  return true;
}

// Includes resolve against the description's own directory, or "." when the path has no slash.
bool write_from_file(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
  std::ifstream f(path);
  if (!f) {
    *error = "cannot read " + path;
    return false;
  }
  std::stringstream all;
  all << f.rdbuf();
  size_t slash = path.find_last_of('/');
  return write_from_text(all.str(), slash == std::string::npos ? "." : path.substr(0, slash), out,
                         error);
}

}  // namespace gntw
