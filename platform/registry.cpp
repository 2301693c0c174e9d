// The file-backed registry. See registry.h.
//
// Divisions: the in-memory hive; reading a hive file; writing one; the reader entries; the writer
// entries.
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---- The in-memory hive ---------------------------------------------------------------------

struct RegValue {
  // Empty for the key's default value, which a hive file writes as @.
  std::string name;
  uint32_t type;
  std::string data;  // strings as UTF-8 without their NUL; numbers little-endian; binary as is
};

// Each subkey is allocated on its own, so a KeyNode pointer stays good while siblings are added. A
// RegValue pointer does not: adding or erasing a value can move the others.
struct KeyNode {
  std::string name;
  std::vector<std::unique_ptr<KeyNode>> subkeys;  // in file order
  std::vector<RegValue> values;                   // in file order
};

// malformed tells an empty hive from one whose file could not be parsed. Readers see both as
// empty, but modify_hive refuses to write over the second.
struct Hive {
  KeyNode root;
  bool malformed = false;
};

// Indexed by RegHive, so the order must follow that enum. load_hive requires this name at the head
// of each section and write_key puts it there.
const char* const kRootNames[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"};

// Case is ignored for ASCII letters only; bytes from 0x80 up must be equal. "Run" matches "RUN",
// while an accented capital does not match its small letter. The casts to unsigned char also keep
// the argument of tolower in its valid range.
bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x < 0x80 && y < 0x80) {
      if (std::tolower(x) != std::tolower(y)) return false;
    } else if (x != y) {
      return false;
    }
  }
  return true;
}

// The new key goes last and keeps the spelling given here; a later lookup in another case finds
// the same node.
KeyNode* child(KeyNode* key, const std::string& name, bool create) {
  for (auto& k : key->subkeys) {
    if (same_name(k->name, name)) return k.get();
  }
  if (!create) return nullptr;
  key->subkeys.push_back(std::make_unique<KeyNode>());
  key->subkeys.back()->name = name;
  return key->subkeys.back().get();
}

// Empty parts are dropped, so "A\\B", "\A\B" and "A\B\" all give A and B, and an empty path gives
// no parts.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// An empty path answers from itself, which is how the root is reached. With create set, missing
// keys are made along the way and the result is never null.
KeyNode* find_key(KeyNode* from, const std::string& path, bool create) {
  KeyNode* k = from;
  for (const std::string& part : split_path(path)) {
    k = child(k, part, create);
    if (!k) return nullptr;
  }
  return k;
}

RegValue* find_value(KeyNode* key, const std::string& name) {
  for (RegValue& v : key->values) {
    if (same_name(v.name, name)) return &v;
  }
  return nullptr;
}

// ---- Hive files -----------------------------------------------------------------------------

std::string g_files[2];

// The environment is read at each call, and a variable set to an empty string counts as unset.
// ZK_REGISTRY_DIR moves both hives. Every result holds a slash, which modify_hive needs to split
// off the directory.
std::string hive_path(RegHive hive) {
  const char* base = hive == kRegLocalMachine ? "HKLM.reg" : "HKCU.reg";
  if (const char* dir = std::getenv("ZK_REGISTRY_DIR"); dir && *dir) return std::string(dir) + "/" + base;
  if (hive == kRegLocalMachine) return std::string("/etc/veltranique/registry/") + base;
  std::string config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    config = x;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = std::string(home) + "/.config";
  } else {
    config = ".config";
  }
  return config + "/veltranique/registry/" + base;
}

// ---- Reading ---------------------------------------------------------------------------------

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A quoted text starting at s[i] == '"'; i ends after the closing quote.
bool parse_quoted(const std::string& s, size_t& i, std::string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      ++i;
      return true;
    }
    if (c == '\\') {
      if (++i >= s.size()) return false;
      c = s[i];
      // Backslash and quote are the only characters that may be escaped, the same two that quote()
      // escapes. Anything else after a backslash makes the line malformed.
      if (c != '\\' && c != '"') return false;
    }
    out += c;
  }
  return false;
}

// Bytes are two hex digits each, with commas between and blanks allowed around them: "0a, ff"
// gives 0A FF. Empty text gives no bytes. A comma at the end is accepted, but a single digit is
// not.
bool parse_hex_bytes(const std::string& s, std::string& out) {
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    if (i + 1 >= s.size()) return false;
    int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i < s.size()) {
      if (s[i] != ',') return false;
      ++i;
    }
  }
  return true;
}

// Chooses one to four bytes by the size of cp and splits it into groups of six bits from the
// right. U+20AC takes three: E2, 82, AC.
void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// i counts units, not bytes. The casts keep a byte of 0x80 or more from being sign-extended into
// the upper bits.
uint32_t utf16_unit(const char* bytes, size_t i) {
  return static_cast<unsigned char>(bytes[2 * i]) |
         (static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
}

// Appends the UTF-8 form of count UTF-16LE units at bytes. A surrogate without its partner becomes
// U+FFFD when lenient; otherwise decoding stops there and the result is that unit's index. The
// result is count when every unit was decoded.
size_t append_utf16(const char* bytes, size_t count, bool lenient, std::string& out) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t u = utf16_unit(bytes, i);
    if (u >= 0xD800 && u < 0xE000) {
      // At the last unit next is 0, which fails the range test below, so a high surrogate at the
      // end counts as lone.
      uint32_t next = i + 1 < count ? utf16_unit(bytes, i + 1) : 0;
      if (u < 0xDC00 && next >= 0xDC00 && next < 0xE000) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The low
        // half is then skipped, as it has been used.
        u = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      } else if (lenient) {
        u = 0xFFFD;
      } else {
        return i;
      }
    }
    put_utf8(out, u);
  }
  return count;
}

// hex(2) data: UTF-16LE bytes, ending with a NUL unit, to UTF-8 without the NUL. A lone surrogate
// in a value is kept as U+FFFD rather than costing the whole hive.
bool utf16_to_utf8(const std::string& bytes, std::string& out) {
  // An odd byte count cannot be whole units and makes the value malformed. Every NUL unit at the
  // end is dropped, not just one, and data without any is accepted too.
  if (bytes.size() % 2) return false;
  size_t count = bytes.size() / 2;
  while (count && utf16_unit(bytes.data(), count - 1) == 0) --count;
  append_utf16(bytes.data(), count, true, out);
  return true;
}

// Builds the bytes of a hex(2) list, closing NUL unit included, as utf16_to_utf8 takes them back:
// "A" becomes 41 00 00 00, and empty text becomes 00 00.
std::string utf8_to_utf16(const std::string& text) {
  std::string out;
  auto unit = [&](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    size_t n;
    // The lead byte gives the length n and the first bits of the code point; each following byte
    // adds six more.
    if (c < 0x80) {
      cp = c, n = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F, n = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F, n = 3;
    } else {
      cp = c & 0x07, n = 4;
    }
    // The bound on i + k stops at the end of the text when its last sequence is cut short.
    for (size_t k = 1; k < n && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += n;
    if (cp >= 0x10000) {
      // The reverse of the joining in append_utf16: U+1F600 leaves 0xF600, whose upper ten bits
      // give D83D and lower ten DE00.
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  unit(0);
  return out;
}

// One value line ("NAME"=data or @=data) into v; false when malformed.
bool parse_value(const std::string& line, RegValue& v) {
  // line must not be empty and v must be fresh, since the name and data are appended to what v
  // holds. For @ the name stays empty.
  size_t i = 0;
  if (line[0] == '@') {
    i = 1;
  } else if (!parse_quoted(line, i, v.name)) {
    return false;
  }
  if (i >= line.size() || line[i] != '=') return false;
  std::string rest = line.substr(i + 1);
  if (!rest.empty() && rest[0] == '"') {
    size_t j = 0;
    v.type = kRegSz;
    // Text after the closing quote makes the line malformed.
    return parse_quoted(rest, j, v.data) && j == rest.size();
  }
  if (rest.rfind("dword:", 0) == 0) {
    std::string digits = rest.substr(6);
    // Eight hex digits fill 32 bits exactly, so the sum below cannot overflow.
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t n = 0;
    for (char c : digits) {
      int d = hex_digit(c);
      if (d < 0) return false;
      n = n * 16 + static_cast<uint32_t>(d);
    }
    v.type = kRegDword;
    // Lowest byte first: dword:00000102 is stored as 02 01 00 00.
    for (int k = 0; k < 4; ++k) v.data += static_cast<char>((n >> (8 * k)) & 0xFF);
    return true;
  }
  // Has to come before the general "hex(" case, which would match this prefix too and keep the
  // UTF-16 bytes undecoded.
  if (rest.rfind("hex(2):", 0) == 0) {
    std::string bytes;
    v.type = kRegExpandSz;
    return parse_hex_bytes(rest.substr(7), bytes) && utf16_to_utf8(bytes, v.data);
  }
  if (rest.rfind("hex:", 0) == 0) {
    v.type = kRegBinary;
    return parse_hex_bytes(rest.substr(4), v.data);
  }
  // Any other type is kept by number with its bytes untouched, so that write_key can put it back:
  // hex(7):00,00 gives type 7 and two zero bytes. A close of 4 means the brackets are empty.
  if (rest.rfind("hex(", 0) == 0) {
    size_t close = rest.find("):");
    if (close == std::string::npos || close == 4) return false;
    uint32_t type = 0;
    for (size_t k = 4; k < close; ++k) {
      int d = hex_digit(rest[k]);
      if (d < 0) return false;
      type = type * 16 + static_cast<uint32_t>(d);
    }
    v.type = type;
    return parse_hex_bytes(rest.substr(close + 2), v.data);
  }
  return false;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The text of a hive file as UTF-8. A file that starts with FF FE is UTF-16LE, as registry editors
// export by default; it is converted whole before parsing, so line numbers stay those of the file.
// A leading UTF-8 byte-order mark is dropped. False, with the line of the fault in *bad_line, when
// UTF-16 text cannot be decoded: an odd byte count (the stray byte ends the last line) or a lone
// surrogate.
bool hive_text(const std::string& raw, std::string& text, unsigned* bad_line) {
  if (raw.compare(0, 2, "\xFF\xFE") == 0) {
    // Rounds down, so a stray last byte is left out of the decoding and caught by the size test
    // below.
    size_t count = (raw.size() - 2) / 2;
    // Decoding is strict here, unlike in values. On a fault, text holds what came before it, and
    // the newlines in that part give the line number.
    size_t done = append_utf16(raw.data() + 2, count, false, text);
    if (done == count && raw.size() % 2 == 0) return true;
    *bad_line = 1 + static_cast<unsigned>(std::count(text.begin(), text.end(), '\n'));
    return false;
  }
  text.assign(raw, raw.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0);
  return true;
}

// Reads a hive file. A missing file is an empty hive; an unreadable one gives 5.
int load_hive(RegHive which, Hive& hive) {
  std::string path = hive_path(which);
  // The e in the mode is close-on-exec, so a child process does not inherit the file.
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return errno == EACCES ? kRegAccessDenied : kRegOk;
  std::string raw;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) raw.append(buf, n);
  // A hive read in part must not be taken for the whole: a writer would drop the rest.
  bool unreadable = std::ferror(f) != 0;
  std::fclose(f);
  if (unreadable) return kRegAccessDenied;
  std::string root = kRootNames[which];
  KeyNode* current = nullptr;
  // pending gathers one entry over several physical lines. start_line remembers where that entry
  // began, so a fault in a long hex list is reported at its first line.
  std::string text, pending;
  unsigned line_no = 0, start_line = 0;
  bool bad = !hive_text(raw, text, &start_line);
  bool first = true;
  for (size_t pos = 0; !bad && pos < text.size();) {
    // The last line may lack its newline: find then gives npos, and min turns that into the end of
    // the text.
    size_t end = std::min(text.find('\n', pos), text.size());
    ++line_no;
    std::string t = trim(text.substr(pos, end - pos));
    pos = end + 1;
    // A NUL is no part of a text, and would cut a value short for callers that take C strings.
    if (t.find('\0') != std::string::npos) {
      bad = true;
      start_line = line_no;
      break;
    }
    if (first) {
      first = false;
      // The header is optional. A first line that is something else falls through and is parsed
      // like the rest.
      if (t == "Windows Registry Editor Version 5.00" || t == "REGEDIT4") continue;
    }
    // A value whose hex list goes on in the next line ends with a backslash.
    if (!pending.empty()) {
      pending += t;
    } else {
      // Blank lines and comments are skipped only between entries; inside a continued list they
      // would be joined to it.
      if (t.empty() || t[0] == ';') continue;
      pending = t;
      start_line = line_no;
    }
    if (pending.back() == '\\') {
      pending.pop_back();
      continue;
    }
    std::string entry = std::move(pending);
    pending.clear();
    if (entry[0] == '[') {
      if (entry.back() != ']') {
        bad = true;
        break;
      }
      std::string key = entry.substr(1, entry.size() - 2);
      // The root name is compared exactly, case included, although the key names below it are not.
      // A section for another root is a fault.
      if (key == root) {
        current = &hive.root;
      } else if (key.size() > root.size() && key.compare(0, root.size(), root) == 0 &&
                 key[root.size()] == '\\') {
        // A section creates every key on its path, so parents need no section of their own. One
        // that comes up again continues the key already there.
        current = find_key(&hive.root, key.substr(root.size() + 1), true);
      } else {
        bad = true;
      }
      continue;
    }
    RegValue v;
    // A value before the first section has no key to go to and is malformed.
    if (!current || !parse_value(entry, v)) {
      bad = true;
      break;
    }
    // A name given twice keeps its first position and takes the later type and data.
    if (RegValue* old = find_value(current, v.name)) {
      *old = std::move(v);
    } else {
      current->values.push_back(std::move(v));
    }
  }
  // The text ended while a backslash still promised another line.
  if (!pending.empty() && !bad) {
    bad = true;
    start_line = line_no;
  }
  if (bad) {
    std::fprintf(stderr, "registry: %s:%u: malformed line; the hive reads as empty\n", path.c_str(),
                 start_line ? start_line : line_no);
    // What was parsed before the fault is thrown away too, so readers never see half a hive. The
    // call still answers kRegOk; only malformed tells modify_hive to leave the file alone.
    hive.root = KeyNode{};
    hive.malformed = true;
  }
  return kRegOk;
}

// ---- Writing ---------------------------------------------------------------------------------

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The bytes 01 FF become "01,ff", the form parse_hex_bytes reads. b holds two digits and the NUL.
std::string hex_list(const std::string& bytes) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(bytes[i]));
    if (i) out += ',';
    out += b;
  }
  return out;
}

// Writes a key before its subkeys, each with its full path, so that load_hive rebuilds the same
// tree in the same order.
void write_key(std::string& out, const std::string& path, const KeyNode& key) {
  // A key that has only subkeys gets no section, as their paths imply it. A key with nothing in it
  // must have one, or it would vanish at the next load.
  if (!key.values.empty() || key.subkeys.empty()) {
    out += "[" + path + "]\n";
    for (const RegValue& v : key.values) {
      out += v.name.empty() ? "@" : quote(v.name);
      out += '=';
      if (v.type == kRegSz) {
        out += quote(v.data);
      } else if (v.type == kRegDword && v.data.size() == 4) {
        uint32_t n = 0;
        // Goes from the highest byte down: 02 01 00 00 gives 0x102, undoing the split in
        // parse_value.
        for (int k = 3; k >= 0; --k) n = n * 256 + static_cast<unsigned char>(v.data[static_cast<size_t>(k)]);
        char d[16];
        std::snprintf(d, sizeof d, "dword:%08x", n);
        out += d;
      } else if (v.type == kRegExpandSz) {
        out += "hex(2):" + hex_list(utf8_to_utf16(v.data));
      } else if (v.type == kRegBinary) {
        out += "hex:" + hex_list(v.data);
      } else {
        char t[16];
        std::snprintf(t, sizeof t, "hex(%x):", v.type);
        out += t + hex_list(v.data);
      }
      out += '\n';
    }
    out += '\n';
  }
  for (const auto& k : key.subkeys) write_key(out, path + "\\" + k->name, *k);
}

// Makes each directory from the top down: for /a/b it tries /a, then /a/b. The empty part before a
// leading slash is skipped, and a directory that exists already is no failure.
bool make_dirs(const std::string& dir) {
  std::string part;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    if (i < dir.size()) part += dir[i];
  }
  return true;
}

// Runs change on the hive under the writers' lock and replaces the file atomically.
template <typename Change>
int modify_hive(RegHive which, Change change) {
  std::string path = hive_path(which);
  std::string dir = path.substr(0, path.rfind('/'));
  if (!make_dirs(dir)) return kRegAccessDenied;
  // The lock is on a file of its own because the hive file is replaced by rename: a lock on the
  // old file would not stop a writer that opens the new one. The lock file is left in place.
  int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return kRegAccessDenied;
  // Zeroing matters: l_len 0 covers the whole file, and the F_OFD commands demand that l_pid be 0.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // An open-file-description lock belongs to this open call, not to the process, so two threads
  // exclude each other just as two processes do.
  while (fcntl(lock, F_OFD_SETLKW, &fl) != 0) {
    if (errno != EINTR) {
      close(lock);
      return kRegAccessDenied;
    }
  }
  // Loaded only once the lock is held, so that change works on the last writer's result and no
  // update is lost.
  Hive hive;
  int rc = load_hive(which, hive);
  // A hive that could not be read whole is never replaced: its other contents would be lost.
  if (rc == kRegOk && hive.malformed) rc = kRegAccessDenied;
  // Any answer but kRegOk skips the writing, so a delete that finds nothing leaves the file
  // untouched.
  if (rc == kRegOk) rc = change(hive.root);
  if (rc == kRegOk) {
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    write_key(text, kRootNames[which], hive.root);
    // The temporary file is made beside the hive, since rename replaces atomically only within one
    // file system. mkostemp puts the final name into tmp.
    std::string tmp = path + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    bool ok = fd >= 0;
    if (ok) {
      fchmod(fd, 0600);
      size_t done = 0;
      while (ok && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of no bytes counts as failure, or the loop might never end. A short write goes
        // on from done.
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
      }
      // The data must be on disk before the rename, or a crash could leave the new name on an
      // incomplete file.
      ok = ok && fsync(fd) == 0;
      // close stands first so that it runs even when an earlier step failed.
      ok = close(fd) == 0 && ok;
      ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
      if (!ok) unlink(tmp.c_str());
    }
    if (ok) {
      // Syncing the directory makes the rename itself last through a crash. The result is not
      // checked, as the new hive is already in place.
      int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (d >= 0) {
        fsync(d);
        close(d);
      }
    }
    if (!ok) rc = kRegAccessDenied;
  }
  close(lock);  // releases the lock
  return rc;
}

}  // namespace

// ---- Reader entries ----------------------------------------------------------------------------

struct RegKey {
  // Shared with every handle opened from this one, so a subkey stays usable after its parent is
  // closed. node points into this hive and lives as long as it does.
  std::shared_ptr<Hive> hive;
  KeyNode* node;
};

// Reads and parses the file at every call, without the writers' lock: the rename in modify_hive
// means a reader gets either the old file or the new one. *out is set only on success, and the
// caller frees it with reg_close_key.
int reg_open_key(RegHive which, const char* path, RegKey** out) {
  auto hive = std::make_shared<Hive>();
  if (int rc = load_hive(which, *hive); rc != kRegOk) return rc;
  KeyNode* node = find_key(&hive->root, path ? path : "", false);
  if (!node) return kRegNotFound;
  *out = new RegKey{std::move(hive), node};
  return kRegOk;
}

// Looks in the parent's snapshot and does not read the file again.
int reg_open_subkey(RegKey* key, const char* path, RegKey** out) {
  KeyNode* node = find_key(key->node, path ? path : "", false);
  if (!node) return kRegNotFound;
  *out = new RegKey{key->hive, node};
  return kRegOk;
}

void reg_close_key(RegKey* key) { delete key; }

namespace {

// *size takes the room in the buffer but gives back the length without the NUL. "Name" needs room
// for 5 and answers 4, also when it does not fit, so a caller trying again must add one.
int give_name(const std::string& name, char* out, size_t* size) {
  if (name.size() + 1 > *size) {
    *size = name.size();
    return kRegMoreData;
  }
  std::memcpy(out, name.c_str(), name.size() + 1);
  *size = name.size();
  return kRegOk;
}

// Unlike give_name, the size given back counts the NUL that is added to strings: "abc" answers 4.
// The type is set before any size test, so it is known even when the data does not fit.
int give_data(const RegValue& v, uint32_t* type, unsigned char* data, size_t* size) {
  bool text = v.type == kRegSz || v.type == kRegExpandSz;
  size_t need = v.data.size() + (text ? 1 : 0);
  if (type) *type = v.type;
  if (!size) return kRegOk;
  if (!data || need > *size) {
    *size = need;
    // Without a buffer the call is a question for the size and succeeds; a buffer that is too
    // small gets kRegMoreData and the size needed.
    return data ? kRegMoreData : kRegOk;
  }
  std::memcpy(data, v.data.data(), v.data.size());
  if (text) data[v.data.size()] = '\0';
  *size = need;
  return kRegOk;
}

}  // namespace

// Indexes run from 0 in file order and stay steady for the life of the handle, since its snapshot
// does not change.
int reg_enum_key(RegKey* key, uint32_t index, char* name, size_t* name_size) {
  if (index >= key->node->subkeys.size()) return kRegNoMoreItems;
  return give_name(key->node->subkeys[index]->name, name, name_size);
}

int reg_enum_value(RegKey* key, uint32_t index, char* name, size_t* name_size, uint32_t* type,
                   unsigned char* data, size_t* data_size) {
  if (index >= key->node->values.size()) return kRegNoMoreItems;
  const RegValue& v = key->node->values[index];
  // Both parts are always filled in, so one call reports both sizes even when neither buffer is
  // large enough. The name's error is answered first.
  int rc_name = give_name(v.name, name, name_size);
  int rc_data = give_data(v, type, data, data_size);
  return rc_name != kRegOk ? rc_name : rc_data;
}

int reg_query_value(RegKey* key, const char* name, uint32_t* type, unsigned char* data,
                    size_t* data_size) {
  RegValue* v = find_value(key->node, name ? name : "");
  if (!v) return kRegNotFound;
  return give_data(*v, type, data, data_size);
}

// ---- Writer entries ----------------------------------------------------------------------------

int reg_create_key(RegHive hive, const char* path) {
  return modify_hive(hive, [&](KeyNode& root) {
    find_key(&root, path ? path : "", true);
    return kRegOk;
  });
}

int reg_set_value(RegHive hive, const char* path, const char* name, uint32_t type, const void* data,
                  size_t size) {
  std::string bytes(static_cast<const char*>(data), size);
  // Strings are stored without their NUL and give_data adds it back: "abc" is stored alike whether
  // size is 3 or 4. Only one NUL is taken off.
  if ((type == kRegSz || type == kRegExpandSz) && !bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  return modify_hive(hive, [&](KeyNode& root) {
    // Creates the key when it is missing, so reg_create_key need not be called first. A null or
    // empty name sets the default value.
    KeyNode* key = find_key(&root, path ? path : "", true);
    std::string value_name = name ? name : "";
    if (RegValue* v = find_value(key, value_name)) {
      v->type = type;
      v->data = bytes;
    } else {
      key->values.push_back(RegValue{value_name, type, bytes});
    }
    return kRegOk;
  });
}

int reg_delete_value(RegHive hive, const char* path, const char* name) {
  return modify_hive(hive, [&](KeyNode& root) {
    // Looked up without creating, so that deleting from a missing key does not leave that key
    // behind.
    KeyNode* key = find_key(&root, path ? path : "", false);
    if (!key) return kRegNotFound;
    std::string value_name = name ? name : "";
    for (auto it = key->values.begin(); it != key->values.end(); ++it) {
      if (same_name(it->name, value_name)) {
        key->values.erase(it);
        return kRegOk;
      }
    }
    return kRegNotFound;
  });
}

int reg_delete_key(RegHive hive, const char* path) {
  std::vector<std::string> parts = split_path(path ? path : "");
  // An empty path means the root, which cannot be deleted.
  if (parts.empty()) return kRegAccessDenied;
  const std::string leaf = parts.back();
  parts.pop_back();
  std::string parent_path;
  // For A\B\C the leaf is C and the parent path "A\B\"; split_path ignores the backslash at the
  // end. For a key directly below the root the path is empty and find_key answers the root.
  for (const std::string& part : parts) parent_path += part + "\\";
  return modify_hive(hive, [&](KeyNode& root) {
    KeyNode* parent = find_key(&root, parent_path, false);
    if (!parent) return kRegNotFound;
    auto& subkeys = parent->subkeys;
    for (auto it = subkeys.begin(); it != subkeys.end(); ++it) {
      if (same_name((*it)->name, leaf)) {
        // The subtree goes with its node: nothing below it is left without a parent.
        subkeys.erase(it);
        return kRegOk;
      }
    }
    return kRegNotFound;
  });
}

// The text is kept in g_files, one slot for each hive, so the pointer holds only until the next
// call for the same hive. The path is given whether or not the file exists.
const char* reg_hive_file(RegHive hive) {
  g_files[hive] = hive_path(hive);
  return g_files[hive].c_str();
}
