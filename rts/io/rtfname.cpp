// File-name records and name functions. See rtfname.h.
#include "rts/io/rtfname.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtmsg.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rttune.h"
#include "rts/io/owdevfs.h"
#include "rts/loader/ldtable.h"

// Converts file names between COBOL fields and C strings, splits, checks and joins them, and keeps
// parsed names in pooled records. A parse takes a record from the pool, stores or refers to the
// name, then analyses it as far as asked. The split fills one work buffer, and the folded, plain
// and upper-case bases are built in space reserved behind it. Later stages call the earlier ones
// when their flags are missing. The pool is shared by threads under its monitor, but a record
// itself has no lock, so its user must keep other threads off it.
RT_MODULE_VERSION("rtfname");

namespace {

constexpr uint16_t kTagRecord = 110;
constexpr uint16_t kTagHeapName = 111;
constexpr uint16_t kTagWork = 112;
constexpr uint16_t kTagReparseName = 113;
constexpr uint16_t kTagJoinBuffer = 114;
constexpr uint16_t kTagSplitBuffer = 179;

constexpr int kNameLimit = 260;     // names of this length or more cannot be split
constexpr int kCobolNameMax = 259;  // a COBOL name field without a length
// The inline buffer must hold one byte more than this, for the NUL.
constexpr int kInlineMax = 31;
constexpr int kTruncationMark = 34; // run-time message: "..."

constexpr int kErrIllegalName = 4;
constexpr int kErrEmptyName = 104;
constexpr int kErrNoMemory = 105;
constexpr int kErrNameTooLong = 188;

// The marks of finished analysis. rt_fname_join clears them together when a record loses its name,
// so that no later call trusts parts of the old one.
constexpr uint32_t kAnalysisFlags = kFnameBaseCopy | kFnameSplit | kFnameUpper | kFnamePlain |
                                    kFnameOneChar | kFnameDigits | kFnameFolded;

// The pool. The monitor is null until the init hook, while the process has one thread.
struct Pool {
  // Head of a last-in, first-out list linked through free_link. Records on it keep their work
  // buffers.
  FileNameRecord* free;
  Monitor* monitor;
};
constinit Pool pool{nullptr, nullptr};

// Bytes per character of the code set recorded at start-up: 1 steps names byte by byte.
int char_size = 1;

// Holds the pool's monitor for a scope. The pointer is copied at construction, so the destructor
// releases exactly what was taken, and a null monitor means no locking at either end.
class PoolHold {
 public:
  PoolHold() : m_(pool.monitor) {
    if (m_) op_monitor_write(m_);
  }
  ~PoolHold() {
    if (m_) op_monitor_unwrite(m_);
  }
  PoolHold(const PoolHold&) = delete;
  PoolHold& operator=(const PoolHold&) = delete;

 private:
  Monitor* m_;
};

bool is_sep(char c) { return c == '/' || c == '\\'; }
// Changes ASCII letters and no others, whatever the locale, as lower does.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// A NUL here means that no quote character is set. The conversions test for that before comparing,
// as they do for the escape character.
char quote_char() { return static_cast<char>(rt_config_block.filename_quote_char); }
char escape_char() { return static_cast<char>(rt_config_block.filename_escape_char); }

// True when the last character of text (length bytes) is a separator; in a multi-byte code set
// the text is stepped by characters, so a trail byte equal to "\" is not taken for one.
bool ends_in_sep(const char* text, int length) {
  if (length <= 0) return false;
  if (char_size < 2) return is_sep(text[length - 1]);
  int i = 0;
  int last = 0;
  while (i < length) {
    last = i;
    i += gp_char_step(text + i, length - i);
  }
  // The last character must start on the last byte, which rules out a multi-byte character ending
  // there.
  return i == length && last == length - 1 && is_sep(text[last]);
}

// Clears what a previous name left in the record's derived fields.
void clear_parts(FileNameRecord* r) {
  // Leaves the name, the flags and the work buffer alone. The caller resets the flags itself,
  // since they say whether these pointers may be used.
  r->reserved_part = nullptr;
  r->directory = r->base = r->base_copy = r->extension = r->upper_base = nullptr;
  r->file_part = nullptr;
  r->reserved_length = r->directory_length = r->base_length = r->extension_length = 0;
  r->file_part_length = 0;
  r->last_error = 0;
}

FileNameRecord* take_record() {
  {
    // The inner scope releases the monitor before mm_alloc runs, so the pool is not locked during
    // an allocation.
    PoolHold hold;
    if (FileNameRecord* r = pool.free) {
      pool.free = r->free_link;
      r->free_link = nullptr;
      return r;
    }
  }
  auto* r = static_cast<FileNameRecord*>(
      mm_alloc(sizeof(FileNameRecord), nullptr, nullptr, 1, kTagRecord));
  return r;  // zero-filled: no work buffer
}

void give_back(FileNameRecord* r) {
  // Frees a name the record owns. A name that merely refers to the caller's string lacks
  // kFnameHeapName and stays the caller's. The work buffer is kept for the record's next user.
  if ((r->flags & kFnameHeapName) && r->name != r->inline_name) mm_free(r->name, nullptr, 0);
  r->name = r->inline_name;
  r->inline_name[0] = '\0';
  r->name_length = 0;
  r->flags = 0;
  PoolHold hold;
  r->free_link = pool.free;
  pool.free = r;
}

// Puts a copy of name (length bytes) into the record: inline up to 31 bytes, else a new heap
// copy (tag). The caller has dropped or kept any previous heap copy. False when no memory.
bool copy_name(FileNameRecord* r, const char* name, int length, uint16_t tag) {
  if (length <= kInlineMax) {
    // memmove, because a reparse may pass a name that lies in this same inline buffer.
    std::memmove(r->inline_name, name, static_cast<size_t>(length));
    r->inline_name[length] = '\0';
    r->name = r->inline_name;
    return true;
  }
  auto* copy = static_cast<char*>(mm_alloc(static_cast<size_t>(length) + 1, nullptr, nullptr, 0,
                                           tag));
  // The record is still unchanged here, which lets rt_fname_reparse restore its flags and keep the
  // old name.
  if (copy == nullptr) return false;
  std::memcpy(copy, name, static_cast<size_t>(length));
  copy[length] = '\0';
  r->name = copy;
  r->flags |= kFnameHeapName;
  return true;
}

// Runs the highest stage asked for, which pulls in the stages it needs. Bit 4 wins over 8, and 8
// over 1: level 5 runs rt_fname_upper, which makes the base copy itself. Level 0 succeeds without
// touching the record, and other levels just split.
int run_level(FileNameRecord* r, uint32_t level) {
  level &= kParseLevelMask;
  if (level == 0) return 1;
  if (level & 4) return rt_fname_upper(r);
  if (level & 8) return rt_fname_base_plain(r);
  if (level & 1) return rt_fname_base(r);
  return rt_fname_split(r);
}

// Makes the working base copy, folded or plain.
int make_base_copy(FileNameRecord* r, bool fold) {
  if (!(r->flags & kFnameSplit) && !rt_fname_split(r)) return 0;
  std::memcpy(r->base_copy, r->base, static_cast<size_t>(r->base_length) + 1);
  // The copy has just been overwritten from base, so marks describing its earlier contents must
  // go, the upper-case one included.
  r->flags &= ~(kFnameUpper | kFnamePlain | kFnameFolded);
  if (!fold) {
    r->flags |= kFnameBaseCopy | kFnamePlain;
  } else {
    if (ld_name_fold(r->base_copy, r->base_length)) r->flags |= kFnameFolded;
    r->flags |= kFnameBaseCopy;
  }
  return 1;
}

// Ordinary characters may not be any of these in a component; "/" and "\" separate components.
bool is_illegal_char(char c) { return c == '"' || c == '|' || c == '<' || c == '>'; }

}  // namespace

// --- Name functions ------------------------------------------------------------------------------

int gp_char_step(const char* p, int remaining) {
  // Answers at least 1, so loops that add the result always advance. A NUL, an invalid sequence or
  // a character cut off by remaining counts as a single byte.
  if (remaining <= 0) return 1;
  if (char_size < 2) return 1;
  // A fresh state for each call: a bad sequence met earlier cannot affect this character.
  std::mbstate_t state{};
  const size_t n = std::mbrlen(p, static_cast<size_t>(remaining), &state);
  if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return 1;
  return static_cast<int>(n);
}

// Answers 3 for an illegal name, 2 for a device, pipe or redirection, and 0 for an ordinary name
// still to be checked. The cursor is left where it is.
int gp_fname_classify(const char** cursor, int length) {
  const char* s = *cursor;
  if (length <= 0) return 3;
  int dots = 0;
  while (dots < length && s[dots] == '.') ++dots;
  // Three or more dots before a separator are refused: ".../x" gives 3. "../x" has two dots and
  // passes, and so does "..." alone, where no separator follows.
  if (dots >= 3 && dots < length && is_sep(s[dots])) return 3;
  if (s[0] == '|' || s[0] == '>' || s[0] == '<') return 2;
  if (length < 2) return 0;
  if (!rt_config_block.device_name_detection) return 0;
  return owdevfs_lookup(s, length, nullptr) != nullptr ? 2 : 0;
}

// Answers 1 for a legal text and 0 otherwise. Class 2 also gives 0, so callers must deal with
// devices before calling.
int gp_fname_check(int cls, const char* text, int length) {
  if (length <= 0 || cls > 1) return 0;
  int i = 0;
  if (is_sep(text[0])) {
    i = 1;
    if (i < length && is_sep(text[1])) {
      if (cls == 1) return 0;  // a doubled separator after a drive prefix
      i = 2;                   // a name may start with two separators
    }
  }
  // Starting as if after a separator refuses a third leading one: "//a" passes, "///a" does not. A
  // single separator at the end, as in "a/", is accepted.
  bool after_sep = i > 0;
  while (i < length) {
    const char c = text[i];
    if (is_sep(c)) {
      if (after_sep) return 0;
      after_sep = true;
      ++i;
      continue;
    }
    if (is_illegal_char(c)) return 0;
    after_sep = false;
    const int step = gp_char_step(text + i, length - i);
    if (step > length - i) return 0;
    i += step;
  }
  return 1;
}

// Finds the parts without copying: they point into name, are not NUL-terminated and need their
// lengths. "/a/b.txt" gives directory "/a/", base "b" and extension "txt".
void gp_fname_split_raw(const char* name, const char* end, FnameParts* parts) {
  // A pipe or redirection is kept whole as the directory part, so separators and dots in its text
  // do not split it.
  if (name < end && (name[0] == '<' || name[0] == '>' || name[0] == '|')) {
    *parts = {name, static_cast<int>(end - name), end, 0, end, 0};
    return;
  }
  const int length = static_cast<int>(end - name);
  int base_start = 0;
  for (int i = 0; i < length;) {
    const int step = gp_char_step(name + i, length - i);
    // The step must be 1, so that a trail byte equal to a backslash does not end the directory.
    if (step == 1 && is_sep(name[i])) base_start = i + 1;
    i += step;
  }
  const char* component = name + base_start;
  const int component_length = length - base_start;
  int leading_dots = 0;
  while (leading_dots < component_length && component[leading_dots] == '.') ++leading_dots;
  int last_dot = -1;
  for (int i = 0; i < component_length;) {
    const int step = gp_char_step(component + i, component_length - i);
    if (step == 1 && component[i] == '.') last_dot = i;
    i += step;
  }
  parts->directory = name;
  parts->directory_length = base_start;
  parts->base = component;
  // Leading dots do not start an extension: ".profile" has one leading dot and its last dot at 0,
  // so all of it is the base. "..a.b" has its last dot at 3, past the two leading ones, and gives
  // "..a" and "b".
  if (last_dot < 0 || last_dot < leading_dots) {
    if (leading_dots == component_length && (component_length == 1 || component_length == 2)) {
      // "." or ".." ending the name is a directory.
      parts->directory_length = length;
      parts->base = end;
      parts->base_length = 0;
    } else {
      parts->base_length = component_length;
    }
    parts->extension = end;
    parts->extension_length = 0;
    return;
  }
  parts->base_length = last_dot;
  // "a." keeps the dot as its extension, which tells it from "a". join_shape adds no second dot to
  // an extension that starts with one, so joining gives "a." again.
  if (last_dot == component_length - 1) {
    parts->extension = component + last_dot;  // the dot itself
    parts->extension_length = 1;
  } else {
    parts->extension = component + last_dot + 1;
    parts->extension_length = component_length - last_dot - 1;
  }
}

// Answers the buffer, or null for an illegal name. A buffer made here belongs to the caller, who
// frees that one block and not the parts. An empty name is legal and gives three empty parts.
char* gp_fname_split(const char* name, char* buffer, char** directory, char** base,
                     char** extension) {
  const size_t length = std::strlen(name);
  if (length >= static_cast<size_t>(kNameLimit)) zKt_execerr(kErrNameTooLong);
  const bool own = buffer == nullptr;
  if (own) {
    // The parts together are no longer than the name, so three more bytes hold their NULs.
    buffer = static_cast<char*>(mm_alloc(length + 3, nullptr, nullptr, 0, kTagSplitBuffer));
    if (buffer == nullptr) zKt_execerr(kErrNoMemory);
  }
  const int n = static_cast<int>(length);
  FnameParts parts{};
  bool parts_found = false;
  if (n > 0) {
    const char* cursor = name;
    const int cls = gp_fname_classify(&cursor, n);
    const int rest = n - static_cast<int>(cursor - name);
    if (cls == 3 || (cls != 2 && !gp_fname_check(cls, cursor, rest))) {
      if (own) mm_free(buffer, nullptr, 0);
      return nullptr;
    }
    if (cls == 2) {
      parts = {name, n, name + n, 0, name + n, 0};
      parts_found = true;
    }
  }
  if (!parts_found) gp_fname_split_raw(name, name + n, &parts);
  char* out = buffer;
  // Writes the strings one behind another. rt_fname_split relies on the extension being the last,
  // since it puts its base copies right after it.
  auto put = [&out](const char* text, int len) {
    char* start = out;
    std::memcpy(out, text, static_cast<size_t>(len));
    out[len] = '\0';
    out += len + 1;
    return start;
  };
  char* d = put(parts.directory, parts.directory_length);
  char* b = put(parts.base, parts.base_length);
  char* e = put(parts.extension, parts.extension_length);
  if (directory) *directory = d;
  if (base) *base = b;
  if (extension) *extension = e;
  return buffer;
}

namespace {

// The shape of what gp_fname_join writes for its parts (null parts read as empty).
struct JoinShape {
  const char* directory;
  const char* base;
  const char* extension;
  int dl = 0, bl = 0, el = 0;
  bool dot = false;        // a "." goes between base and extension
  bool separator = false;  // a "/" goes after the directory
  bool part_fits = false;  // the file part (base, "." and extension) is short enough
  int total = 0;
};

// Measures a join without writing, so that the length query and the join itself agree. "/a", "b"
// and "txt" need a separator and a dot: 2 + 1 + 5 = 8, for "/a/b.txt".
JoinShape join_shape(const char* directory, const char* base, const char* extension) {
  JoinShape s{directory ? directory : "", base ? base : "", extension ? extension : ""};
  s.dl = static_cast<int>(std::strlen(s.directory));
  s.bl = static_cast<int>(std::strlen(s.base));
  s.el = static_cast<int>(std::strlen(s.extension));
  s.dot = s.el > 0 && s.extension[0] != '.';
  const int file_part = s.bl + s.el + (s.dot ? 1 : 0);
  // Allows 255 characters for long names, else 12, such as eight, a dot and three.
  s.part_fits = file_part < (rt_config_block.long_filenames ? 256 : 13);
  // No separator after an empty directory, which would turn a relative name into an absolute one,
  // and none when no file part follows.
  s.separator = s.dl > 0 && !ends_in_sep(s.directory, s.dl) && (s.bl > 0 || s.el > 0);
  s.total = s.dl + (s.separator ? 1 : 0) + file_part;
  return s;
}

}  // namespace

// Answers the length without the NUL, or -1 when the file part is too long. The limit on the whole
// name is not applied here; gp_fname_join applies it.
int gp_fname_join_length(const char* directory, const char* base, const char* extension) {
  const JoinShape s = join_shape(directory, base, extension);
  return s.part_fits ? s.total : -1;
}

// Out needs the joined length plus one and must not overlap the parts. Length errors are raised
// before anything is written. An illegal name is found afterwards, so out then holds the refused
// text. Three empty parts count as illegal, since an empty text is class 3.
int gp_fname_join(char* out, const char* directory, const char* base, const char* extension) {
  const JoinShape s = join_shape(directory, base, extension);
  if (!s.part_fits || s.total >= kNameLimit) zKt_execerr(kErrNameTooLong);
  char* o = out;
  std::memcpy(o, s.directory, static_cast<size_t>(s.dl));
  o += s.dl;
  if (s.separator) *o++ = '/';
  std::memcpy(o, s.base, static_cast<size_t>(s.bl));
  o += s.bl;
  if (s.dot) *o++ = '.';
  std::memcpy(o, s.extension, static_cast<size_t>(s.el));
  o += s.el;
  *o = '\0';
  const char* cursor = out;
  const int cls = gp_fname_classify(&cursor, s.total);
  if (cls == 2) return 0;
  if (cls == 3) return kErrIllegalName;
  return gp_fname_check(cls, cursor, s.total - static_cast<int>(cursor - out)) ? 0
                                                                                : kErrIllegalName;
}

// Joins "/a" and "/b" to "/a/b": leading separators of the component are dropped. Destination may
// be the directory itself and needs room for both texts, a separator and the NUL.
char* gp_path_append(char* destination, const char* directory, const char* component) {
  while (is_sep(*component)) ++component;
  const size_t dl = std::strlen(directory);
  const size_t cl = std::strlen(component);
  if (destination != directory) std::memmove(destination, directory, dl);
  char* o = destination + dl;
  if (dl > 0 && !ends_in_sep(destination, static_cast<int>(dl))) *o++ = '/';
  std::memmove(o, component, cl + 1);
  return destination;
}

// Answers the number of source bytes used, or 0 on failure; a blank field also gives 0. With quote
// character ", the field "a b" followed by a space stores a b and answers 5. Flag 1 lets spaces
// and NULs through, and flag 2 stores nothing. Flag 4 makes destination a set of characters and
// answers the position of the first one found outside quotes and not escaped.
int gp_cobol_to_cname(const char* source, int source_length, char* destination,
                      int destination_length, uint32_t flags) {
  const bool keep_all = flags & 1;
  const bool count_only = flags & 2;
  const bool find = flags & 4;
  // A field without a length holds a name that a space or a NUL ends within 259 characters. One
  // that has not ended by then is longer than any name may be: the byte after them is looked at,
  // so that such a name is refused (0) instead of being cut to its first 259 characters, which
  // would name another file.
  const bool open_ended = source_length < 0 && !keep_all && !find;
  if (source_length < 0) source_length = kCobolNameMax + (open_ended ? 1 : 0);
  int room = 0;
  if (find) {
    if (destination_length <= 0) return 0;
  } else if (destination_length == 0) {
    return 0;
  } else {
    // One byte is kept back for the NUL. A negative length promises a buffer of at least 260
    // bytes.
    room = destination_length < 0 ? kCobolNameMax : destination_length - 1;
  }
  const bool store = !count_only && !find;
  const char q = quote_char();
  const char e = escape_char();
  // Read once: the stores below may alias the globals.
  const bool single_byte = char_size < 2;
  bool quoted = false;
  int n = 0;
  int i = 0;
  while (i < source_length) {
    char c = source[i];
    if (single_byte && c != q && c != e && c != '\0' && c != ' ' && !find) {
      // The common byte, which neither ends, quotes nor escapes: taken as it is.
      if (store) {
        if (n >= room) {
          destination[n] = '\0';
          return 0;
        }
        destination[n++] = c;
      }
      ++i;
      continue;
    }
    // A NUL ends the name even inside quotes, a space only outside them.
    if (!keep_all && (c == '\0' || (c == ' ' && !quoted))) break;
    const int step = gp_char_step(source + i, source_length - i);
    if (step > 1) {
      // A multi-byte character is taken whole: none of its bytes quotes, escapes or ends.
      for (int k = 0; k < step; ++k) {
        if (store) {
          if (n >= room) {
            destination[n] = '\0';
            return 0;
          }
          destination[n++] = source[i + k];
        }
      }
      i += step;
      continue;
    }
    if (q != '\0' && c == q) {
      // A doubled quote falls through to the store with c still the quote: "a""b" gives a"b.
      // Outside quotes the pair just opens and closes and stores nothing.
      if (quoted && i + 1 < source_length && source[i + 1] == q) {
        i += 2;  // a doubled quote inside quotes stands for one
      } else {
        quoted = !quoted;
        ++i;
        continue;
      }
    } else if (e != '\0' && c == e && i + 1 < source_length) {
      c = source[i + 1];
      i += 2;
    } else {
      if (find && !quoted &&
          std::memchr(destination, c, static_cast<size_t>(destination_length)) != nullptr) {
        return i;
      }
      ++i;
    }
    if (store) {
      if (n >= room) {
        destination[n] = '\0';
        return 0;
      }
      destination[n++] = c;
    }
  }
  if (store) destination[n] = '\0';
  if (open_ended && i >= source_length) return 0;  // not ended within 259 characters
  // A quote left open makes the name invalid, although the text has been stored.
  return quoted ? 0 : i;
}

// Writes a name so that gp_cobol_to_cname reads it back. With quote character ", a b becomes "a b"
// and the answer is 5. A name that does not fit gives -1 and a blank field.
int gp_cname_to_cobol(const char* source, int length, char* destination, int destination_length) {
  if (destination_length == 0) return 0;
  const size_t n = length < 0 ? std::strlen(source) : strnlen(source, static_cast<size_t>(length));
  // A destination of unknown size, or of 260 bytes or more, gets at most 259 characters and a
  // closing space. A smaller one may be filled to its last byte, and then has no space.
  const bool terminate = destination_length < 0 || destination_length >= kNameLimit;
  const size_t limit = terminate ? kCobolNameMax : static_cast<size_t>(destination_length);
  const char q = quote_char();
  const char e = escape_char();
  // Whether the byte at i, a whole character, is doubled; sets step to the character's length.
  auto doubled_at = [&](size_t i, int* step) {
    *step = gp_char_step(source + i, static_cast<int>(n - i));
    const char c = source[i];
    return *step == 1 && ((q != '\0' && c == q) || (e != '\0' && c == e));
  };
  bool quote = false;
  size_t doubled = 0;
  for (size_t i = 0; i < n;) {
    int step;
    if (doubled_at(i, &step)) ++doubled;
    // A name containing the quote character is quoted too, because a doubled quote is read as one
    // only inside quotes.
    if (step == 1 && q != '\0' && (source[i] == ' ' || source[i] == q)) quote = true;
    i += static_cast<size_t>(step);
  }
  const size_t result = n + doubled + (quote ? 2 : 0);
  if (result > limit) {
    destination[0] = ' ';
    return -1;
  }
  char* o = destination;
  if (quote) *o++ = q;
  for (size_t i = 0; i < n;) {
    int step;
    if (doubled_at(i, &step)) *o++ = source[i];
    for (int k = 0; k < step; ++k) *o++ = source[i + k];
    i += static_cast<size_t>(step);
  }
  if (quote) *o++ = q;
  if (terminate || result < limit) *o = ' ';
  return static_cast<int>(result);
}

// Size counts the NUL. With size 8 and the mark "...", "abcdefghij" keeps 8 - 4 = 4 characters and
// becomes "abcd...". Cutting in place is allowed.
char* gp_name_copy_trunc(char* destination, const char* source, size_t size, int mark) {
  if (size == 0) return destination;
  const size_t sl = std::strlen(source);
  if (sl < size) {
    // The whole text fits: copying a cut prefix would read past its end.
    if (destination != source) std::memmove(destination, source, sl + 1);
    return destination;
  }
  const char* text = mark ? _zKgetrtsmsg(kTruncationMark) : nullptr;
  const size_t ml = text ? std::strlen(text) : 0;
  if (ml + 1 > size) return destination;
  const size_t keep = size - (ml + 1);
  if (destination != source) std::memmove(destination, source, keep);
  std::memcpy(destination + keep, text ? text : "", ml);
  destination[keep + ml] = '\0';
  return destination;
}

// Takes one element per call. The caller starts with state 0 and must test kPathListDone after
// each call, since the finishing call leaves out unwritten. "a:b" gives "a", then "b" with
// kPathListLast, and the third call sets kPathListDone.
void gp_path_list_next(const char** cursor, char* out, int out_size, uint32_t* state) {
  uint32_t s = *state;
  if (s & kPathListDone) return;
  if (s & (kPathListLast | kPathListEmptyEnd)) {
    *state = s | kPathListDone;
    return;
  }
  // An out_size of 0 makes room -1, so neither a character nor the NUL is written.
  const int room = out_size == -1 ? INT_MAX : (out_size > kNameLimit ? kNameLimit : out_size) - 1;
  bool quoted = s & kPathListInQuotes;
  s &= ~(kPathListOverflow | kPathListInQuotes);
  // When a space ends the text there is just one element, so it is marked as the last before it is
  // read.
  if (s & kPathListSpaceEnds) s |= kPathListLast;
  const char q = quote_char();
  const char e = escape_char();
  const char* p = *cursor;
  while (*p == ' ') ++p;
  int n = 0;
  bool overflow = false;
  auto emit = [&](char c) {
    if (overflow) return;
    if (n >= room) {
      // Scanning goes on without storing, so the cursor still ends up at the next element.
      overflow = true;  // an overlong element comes out empty
      s |= kPathListOverflow;
      n = 0;
      return;
    }
    out[n++] = c;
  };
  for (;;) {
    const char c = *p;
    if (c == '\0') {
      s |= kPathListLast;
      if (n == 0) s |= kPathListEmptyEnd;
      break;
    }
    // Looks at up to 8 bytes and stops at the NUL, so that no byte beyond the list is read.
    const int step = gp_char_step(p, static_cast<int>(strnlen(p, 8)));
    if (step > 1) {
      for (int k = 0; k < step; ++k) emit(p[k]);
      p += step;
      continue;
    }
    if (c == ' ' && !quoted && (s & kPathListSpaceEnds)) break;
    if (q != '\0' && c == q) {
      if (quoted && p[1] == q) {
        emit(q);
        p += 2;
      } else {
        quoted = !quoted;
        ++p;
      }
      continue;
    }
    if (e != '\0' && c == e && p[1] != '\0') {
      emit(p[1]);
      p += 2;
      continue;
    }
    if (!quoted && (c == ';' || c == ':')) {
      ++p;
      // A separator at the very end, as in "a:", sets both marks at once, so the next call
      // finishes instead of giving an empty element.
      if (*p == '\0') s |= kPathListLast | kPathListEmptyEnd;
      break;
    }
    emit(c);
    ++p;
  }
  if (quoted) s |= kPathListInQuotes;
  if (room >= 0) out[n] = '\0';
  *cursor = p;
  *state = s;
}

// Turns a space-padded field into a NUL-terminated directory in place: "/a/b" with two spaces gets
// its NUL at index 4. Quotes and escapes are then resolved, and the first element of a list is
// kept. Answers -1 for a blank field or an overlong name.
int zK_directory_to_internal(int length, char* field) {
  if (length <= 0 || field == nullptr) return -1;
  int end = length;
  while (end > 0 && field[end - 1] == ' ') --end;
  if (end == 0) return -1;
  const char last = field[length - 1];
  // The last byte must be padding or a NUL, or there would be no room to terminate the name.
  if (last != ' ' && last != '\0') return -1;
  if (end < length) field[end] = '\0';  // otherwise the last byte is a NUL already
  const char* cursor = field;
  uint32_t state = 0;
  // Reading and writing the same field works because an element takes at least as many bytes as it
  // stores, so the output never overtakes the cursor.
  gp_path_list_next(&cursor, field, kNameLimit, &state);
  return (state & kPathListOverflow) ? -1 : 0;
}

// --- Records -------------------------------------------------------------------------------------

namespace {

// A name as parse and reparse take it: a COBOL field converted into converted (kNameLimit bytes),
// a given length meaning a copy, a length of -1 the NUL-terminated length. Answers the flags;
// *too_long is set for a COBOL field whose name does not fit 259 characters, which is refused
// with error 188 rather than taken cut.
uint32_t prepare_name(const char** name, int* length, uint32_t flags, char* converted,
                      bool* too_long) {
  *too_long = false;
  if (*name == nullptr) *name = "";
  if (flags & kParseCobol) {
    // A blank field answers 0 as well, so the length of the stored text decides whether the name
    // was too long.
    if (gp_cobol_to_cname(*name, *length, converted, -1, 0) == 0 &&
        std::strlen(converted) >= static_cast<size_t>(kCobolNameMax)) {
      *too_long = true;
    }
    *name = converted;
    *length = static_cast<int>(std::strlen(converted));
    // The converted text lies in the caller's stack buffer, so the record must copy it.
    flags |= kParseCopy | kParseEmptyError;
  } else if (*length >= 0) {
    // A name given with a length need not end in a NUL, but the later stages need one, which the
    // copy supplies.
    flags |= kParseCopy;
  }
  if (*length < 0) *length = static_cast<int>(std::strlen(*name));
  return flags;
}

}  // namespace

// Answers a record to be released with rt_fname_free, or null with *error set. Without a copy the
// record refers to name, which must then outlive it.
FileNameRecord* rt_fname_parse(const char* name, int length, int* error, uint32_t flags) {
  FileNameRecord* r = take_record();
  if (r == nullptr) {
    if (error) *error = kErrNoMemory;
    return nullptr;
  }
  clear_parts(r);
  r->flags = flags & kFnameDirectory;
  char converted[kNameLimit];
  bool too_long = false;
  flags = prepare_name(&name, &length, flags, converted, &too_long);
  int err = 0;
  if (too_long) {
    err = kErrNameTooLong;
  } else if (length == 0 && (flags & kParseEmptyError)) {
    err = kErrEmptyName;
  } else if (flags & kParseCopy) {
    if (!copy_name(r, name, length, kTagHeapName)) err = kErrNoMemory;
  } else {
    r->name = const_cast<char*>(name);  // the record refers to the caller's string
  }
  if (err == 0) {
    r->name_length = length;
    if (!run_level(r, flags)) err = r->last_error;
  }
  if (err != 0) {
    give_back(r);
    if (error) *error = err;
    return nullptr;
  }
  return r;
}

// Gives an existing record a new name, answering 1, or 0 with last_error set. A name that is too
// long, refused as empty or cannot be copied leaves the old one in place. If the analysis fails,
// the record already holds the new name.
int rt_fname_reparse(FileNameRecord* r, const char* name, int length, uint32_t flags) {
  if (r == nullptr) return 0;
  char converted[kNameLimit];
  bool too_long = false;
  flags = prepare_name(&name, &length, flags, converted, &too_long);
  if (too_long) {
    r->last_error = kErrNameTooLong;
    return 0;
  }
  if (length == 0 && (flags & kParseEmptyError)) {
    r->last_error = kErrEmptyName;
    return 0;
  }
  const uint32_t old = r->flags;
  char* old_heap = (old & kFnameHeapName) && r->name != r->inline_name ? r->name : nullptr;
  if (flags & kParseCopy) {
    // A heap block that is large enough is used again, even for a name that would fit inline.
    // memmove allows name to lie inside that block.
    if (old_heap && mm_block_user_size(old_heap) >= static_cast<size_t>(length) + 1) {
      std::memmove(old_heap, name, static_cast<size_t>(length));
      old_heap[length] = '\0';
      r->flags = kFnameHeapName;
    } else {
      r->flags = 0;
      // The old copy is freed only after the new one is made: name may point into it.
      if (!copy_name(r, name, length, kTagReparseName)) {
        r->flags = old;
        r->last_error = kErrNoMemory;
        return 0;
      }
      if (old_heap) mm_free(old_heap, nullptr, 0);
    }
  } else {
    r->name = const_cast<char*>(name);
    r->flags = 0;
    // Here the record refers to name itself, so name must not point into the old copy freed now.
    if (old_heap) mm_free(old_heap, nullptr, 0);
  }
  clear_parts(r);
  r->name_length = length;
  // Level bits in the old flags are added to those asked for, so more stages may run than this
  // call requested.
  return run_level(r, (old | flags) & kParseLevelMask);
}

void rt_fname_free(FileNameRecord* r) {
  if (r != nullptr) give_back(r);
}

int rt_fname_split(FileNameRecord* r) {
  if (r->flags & kFnameSplit) return 1;
  const int length = r->name_length;
  // Room for five strings: directory, base, extension and two copies of the base, each with its
  // NUL, plus the dot that may be added below. "abc" needs 1 + 4 + 1 + 4 + 4 = 14 of the 15 bytes.
  const int need = 3 * (length + 2);
  if (r->work_size < need) {
    mm_free(r->work, nullptr, 0);
    r->work =
        static_cast<char*>(mm_alloc(static_cast<size_t>(need), nullptr, nullptr, 0, kTagWork));
    if (r->work == nullptr) {
      // Size 0 goes with the null pointer, so the next split allocates again.
      r->work_size = 0;
      r->last_error = kErrNoMemory;
      return 0;
    }
    r->work_size = need;
  }
  const bool directory_name = r->flags & kFnameDirectory;
  const char* source = r->name;
  char with_dot[kNameLimit + 2];
  // "lib.d" is split as "lib.d.", which gives base "lib.d" and extension "."; that extension is
  // emptied after the split.
  if (directory_name && length < kNameLimit) {
    // With a dot appended the whole last component becomes the base and no extension is found.
    std::memcpy(with_dot, r->name, static_cast<size_t>(length));
    with_dot[length] = '.';
    with_dot[length + 1] = '\0';
    source = with_dot;
  }
  char* dir;
  char* base;
  char* ext;
  if (gp_fname_split(source, r->work, &dir, &base, &ext) == nullptr) {
    r->last_error = kErrIllegalName;
    return 0;
  }
  if (directory_name) ext[0] = '\0';
  int dl = static_cast<int>(std::strlen(dir));
  // The added dot can make the directory longer than the name: "." becomes "..", a directory of 2
  // characters, and is cut back to 1. Measured before the separators are trimmed, so the file part
  // starts after them. It points into the name, not into the work buffer.
  const int untrimmed = dl < length ? dl : length;
  r->file_part = r->name + untrimmed;
  r->file_part_length = length - untrimmed;
  while (ends_in_sep(dir, dl)) --dl;  // a directory of separators only becomes empty
  dir[dl] = '\0';
  r->directory = dir;
  r->directory_length = dl;
  r->base = base;
  r->base_length = static_cast<int>(std::strlen(base));
  r->extension = ext;
  r->extension_length = static_cast<int>(std::strlen(ext));
  r->base_copy = ext + r->extension_length + 1;
  r->upper_base = r->base_copy + r->base_length + 1;
  r->base_copy[0] = '\0';
  r->upper_base[0] = '\0';
  r->reserved_part = nullptr;
  r->reserved_length = 0;
  r->flags |= kFnameSplit;
  if (dl == 0 && r->extension_length == 0 && r->base_length > 0) {
    bool digits = true;
    // Tests the whole name, not the base: "/5" also has an empty directory after trimming, but its
    // separator keeps it from counting as digits.
    for (int i = 0; i < length; ++i) digits = digits && r->name[i] >= '0' && r->name[i] <= '9';
    if (digits) r->flags |= kFnameDigits;
    if (r->base_length == 1) r->flags |= kFnameOneChar;
  }
  return 1;
}

int rt_fname_base(FileNameRecord* r) {
  // A plain copy does not serve here and is made again with folding.
  if ((r->flags & kFnameBaseCopy) && !(r->flags & kFnamePlain)) return 1;
  return make_base_copy(r, true);
}

int rt_fname_base_plain(FileNameRecord* r) {
  if ((r->flags & kFnameBaseCopy) && (r->flags & kFnamePlain)) return 1;
  return make_base_copy(r, false);
}

// Upper-cases the base copy in place and lower-cases the extension. upper_base is taken from the
// base as it was split, so folding does not show in it.
int rt_fname_upper(FileNameRecord* r) {
  if (r->flags & kFnameUpper) return 1;
  if (!(r->flags & kFnameBaseCopy) && !rt_fname_base(r)) return 0;
  for (char* p = r->base_copy; *p; ++p) *p = upper(*p);
  for (char* p = r->extension; *p; ++p) *p = lower(*p);
  std::memcpy(r->upper_base, r->base, static_cast<size_t>(r->base_length) + 1);
  for (char* p = r->upper_base; *p; ++p) *p = upper(*p);
  r->flags |= kFnameUpper;
  return 1;
}

int rt_fname_analyse(FileNameRecord* r, uint32_t level) { return run_level(r, level); }

// Joins the parts and parses the result into record, or into a new one when record is null. A
// buffer allocated here passes to the record. The caller's own buffer is just referred to and must
// outlive the record's use of it.
FileNameRecord* rt_fname_join(FileNameRecord* record, char* buffer, const char* directory,
                              const char* base, const char* extension, int* error,
                              uint32_t flags) {
  if (flags & kParseCobol) rt_internal_error(200, 0, rt_module_version, __FILE__, __LINE__);
  if (!directory) directory = "";
  if (!base) base = "";
  if (!extension) extension = "";
  char* out = buffer;
  const bool allocated = out == nullptr || (flags & kParseCopy);
  if (allocated) {
    // Three extra bytes for a separator, a dot and the NUL.
    const size_t size = std::strlen(directory) + std::strlen(base) + std::strlen(extension) + 3;
    out = static_cast<char*>(mm_alloc(size, nullptr, nullptr, 0, kTagJoinBuffer));
    if (out == nullptr) {
      if (error) *error = kErrNoMemory;
      return nullptr;
    }
  }
  // Done before the reparse, so the parts may point into the record's own name or work buffer,
  // which the reparse can free.
  int err = gp_fname_join(out, directory, base, extension);
  FileNameRecord* r = nullptr;
  const uint32_t parse_flags = flags & ~kParseCopy;
  if (err == 0) {
    if (record != nullptr) {
      if (rt_fname_reparse(record, out, -1, parse_flags)) {
        r = record;
      } else {
        err = record->last_error;
        // The record must not keep referring to a buffer that is freed below.
        if (allocated) {
          record->name = record->inline_name;
          record->inline_name[0] = '\0';
          record->name_length = 0;
          record->flags &= ~(kAnalysisFlags | kFnameHeapName);
        }
      }
    } else {
      r = rt_fname_parse(out, -1, &err, parse_flags);
    }
  }
  if (r == nullptr) {
    if (allocated) mm_free(out, nullptr, 0);
    if (error) *error = err;
    return nullptr;
  }
  // Set after the parse, which resets the flags. Until then the buffer is still this function's to
  // free on failure.
  if (allocated) r->flags |= kFnameHeapName;
  return r;
}

void rt_fname_init() {
  rt_monitor_create(&pool.monitor, 0);
  // Recorded once, so the locale must be set before this hook runs: a later change is not seen by
  // the functions that step through names.
  char_size = static_cast<int>(MB_CUR_MAX);
}

// Frees the pooled records with their work buffers. Records still in use are not on the list and
// are not reached.
void rt_fname_tidy(ThreadContext*) {
  {
    // The scope ends the hold before the monitor is destroyed, since the destructor still has to
    // release it.
    PoolHold hold;
    while (FileNameRecord* r = pool.free) {
      pool.free = r->free_link;
      mm_free(r->work, nullptr, 0);
      mm_free(r, nullptr, 0);
    }
  }
  rt_monitor_destroy(&pool.monitor, kMonNoError);
}
