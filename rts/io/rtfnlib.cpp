// File-name library routines. See rtfnlib.h.
//
// Divisions: block and text helpers; split; join; the call-by-number split and join; conversion
// and the longest name; the program-directory lists.
#include "rts/core/rtbytes.h"
#include "rts/io/rtfnlib.h"

#include <cstring>

#include "rts/core/cobenv.h"
#include "rts/core/mmkey.h"
#include "rts/core/rttune.h"
#include "rts/io/rtfname.h"
#include "rts/loader/lddisk.h"

RT_MODULE_VERSION("rtfnlib");

namespace {

constexpr int kNameLimit = 260;     // a name of this length or more is refused
constexpr int kCobolNameMax = 259;  // the longest name; a COBOL field of this many characters
constexpr int kFilePartMax = 255;   // the longest base name or extension
constexpr int kShortPartMax = 12;   // the same while long_filenames is off

// Options of the split and join block, and the flags split reports (join reads kFlagAsIs).
enum : uint8_t {
  kOptUpper = 0x1,
  kOptText = 0x2,
  kFlagWildBase = 0x1,  // "?" or "*" in base or extension
  kFlagWildPath = 0x2,  // "?" or "*" in the path
  kFlagQuoted = 0x4,    // split: the name is quoted; join: take the parts as they stand
  kFlagAsIs = 0x4,
};

// Options of CBL_FILENAME_CONVERT.
enum : uint8_t {
  kConvToCobol = 0x1,
  kConvWholeField = 0x2,
  kConvUpper = 0x4,
  kConvFind = 0x8,
};

// gp_cobol_to_cname flags.
enum : uint32_t {
  kCnameKeepAll = 1,
  kCnameFind = 4,
};

// Selector bits of the directory-list routines.
enum : uint32_t {
  kListPath = 0x1,   // COBPATH, else COBDIR
  kListFront = 0x2,
  kListEnd = 0x4,
};

constexpr int kSplitIllegal = 4;
constexpr int kJoinNoRoom = 1;
constexpr int kJoinIllegal = 4;
constexpr int kDirBadSelector = 1;
constexpr int kDirNoRoom = 2;
constexpr int kDirSetFailed = 255;

constexpr uint16_t kTagDirList = 0;  // the new value of a directory list: no site tag of its own

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_wild(char c) { return c == '?' || c == '*'; }
char quote_char() { return static_cast<char>(rt_config_block.filename_quote_char); }
char escape_char() { return static_cast<char>(rt_config_block.filename_escape_char); }

void upper_in_place(char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] >= 'a' && p[i] <= 'z') p[i] = static_cast<char>(p[i] - 'a' + 'A');
  }
}

bool holds_wild(const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p) {
    if (is_wild(*p)) return true;
  }
  return false;
}

// True when the last character of text (length bytes) is a separator, stepping whole characters
// so that a trail byte equal to "\" is not taken for one.
bool ends_in_sep(const char* text, int length) {
  int i = 0;
  int last = -1;
  while (i < length) {
    last = i;
    i += gp_char_step(text + i, length - i);
  }
  return last >= 0 && last == length - 1 && is_sep(text[last]);
}

// Converts the COBOL name field source (source_length bytes, -1: 259) into out, of at most max
// characters. False when the field holds a name that does not convert (too long, or quotes left
// open): taking what came out would give a wrong name.
bool cobol_part(const char* source, int source_length, char* out, int max) {
  if (gp_cobol_to_cname(source, source_length, out, max + 1, 0) != 0) return true;
  return source_length == 0 || source[0] == ' ' || source[0] == '\0';
}

}  // namespace

// --- Split ---------------------------------------------------------------------------------------

namespace {

// Writes the converted name back into the field of size bytes in its plain COBOL form (quoted only
// when it must be). Answers its length, or -1, leaving the field as it was, when it does not fit.
int normalise(char* field, int size, const char* converted) {
  char probe[kNameLimit + 1];
  if (gp_cname_to_cobol(converted, -1, probe, size) < 0) return -1;
  return gp_cname_to_cobol(converted, -1, field, size);
}

// The length of the name's first component with the separators around it: the leading
// separators, the component and the separator after it, within the path's path_length bytes.
int device_length(const char* path, int path_length) {
  int i = 0;
  while (i < path_length && is_sep(path[i])) ++i;
  while (i < path_length && !is_sep(path[i])) i += gp_char_step(path + i, path_length - i);
  if (i < path_length) ++i;
  return i < path_length ? i : path_length;
}

}  // namespace

int CBL_SPLIT_FILENAME(FileNameSplitBlock* block, char* name) {
  const int size = rt_get_be16(block->buffer_size);
  if (size == 0) return kSplitIllegal;
  int length;
  bool quoted = false;
  if (block->options & kOptText) {
    length = static_cast<int>(strnlen(name, static_cast<size_t>(size)));
  } else {
    char converted[kNameLimit];
    const int consumed = gp_cobol_to_cname(name, size, converted, -1, 0);
    if (consumed != 0 && consumed != static_cast<int>(std::strlen(converted))) {
      // Quote or escape characters were removed: the field gets the name's plain form, so that
      // the offsets below count the characters the caller sees.
      length = normalise(name, size, converted);
      quoted = length > 0 && name[0] == quote_char();
    } else {
      length = consumed;
    }
  }
  rt_put_be16(block->name_length, length < 0 ? 0xFFFF : length);
  if (length <= 0 || length >= kNameLimit) return kSplitIllegal;

  const char* start = name + (quoted ? 1 : 0);
  const char* end = name + length - (quoted ? 1 : 0);
  const int n = static_cast<int>(end - start);
  uint8_t flags = quoted ? kFlagQuoted : 0;
  const char* cursor = start;
  const int cls = gp_fname_classify(&cursor, n);
  const int path_offset = static_cast<int>(start - name) + 1;
  const int end_offset = static_cast<int>(end - name) + 1;
  if (cls == 2) {
    // A device or a pipe: the whole name is the path and the device.
    rt_put_be16(block->path_offset, path_offset);
    rt_put_be16(block->path_length, n);
    rt_put_be16(block->base_offset, end_offset);
    rt_put_be16(block->base_length, 0);
    rt_put_be16(block->extension_offset, end_offset);
    rt_put_be16(block->extension_length, 0);
    rt_put_be16(block->device_length, n);
  } else {
    if (!gp_fname_check(cls, cursor, static_cast<int>(end - cursor))) return kSplitIllegal;
    FnameParts parts;
    gp_fname_split_raw(start, end, &parts);
    const int path_length = static_cast<int>(parts.base - start);
    rt_put_be16(block->path_offset, path_offset);
    rt_put_be16(block->path_length, path_length);
    rt_put_be16(block->base_offset, static_cast<int>(parts.base - name) + 1);
    rt_put_be16(block->base_length, parts.base_length);
    rt_put_be16(block->extension_offset, static_cast<int>(parts.extension - name) + 1);
    rt_put_be16(block->extension_length, parts.extension_length);
    rt_put_be16(block->device_length, path_length > 0 ? device_length(start, path_length) : 0);
    if (holds_wild(name, parts.base)) flags |= kFlagWildPath;
    if (holds_wild(parts.base, end)) flags |= kFlagWildBase;
  }
  block->flags = flags;
  if (block->options & kOptUpper) upper_in_place(name, static_cast<size_t>(length));
  return 0;
}

// --- Join ----------------------------------------------------------------------------------------

namespace {

// One part of a join as the block selects it, copied into out (kNameLimit + 1 bytes) with its NUL.
// False when it is too long or cannot be converted.
bool join_part(const char* argument, int offset, int length, uint8_t options, bool as_is,
               int max, char* out, int* out_length) {
  *out_length = 0;
  out[0] = '\0';
  if (length == 0) return true;
  const char* start = argument + (offset > 0 ? offset - 1 : 0);
  if ((options & kOptText) || as_is) {
    const int n = (options & kOptText)
                      ? static_cast<int>(strnlen(start, static_cast<size_t>(length)))
                      : length;
    if (n > kNameLimit) return false;
    std::memcpy(out, start, static_cast<size_t>(n));
    out[n] = '\0';
    *out_length = n;
    return true;
  }
  if (!cobol_part(start, length, out, max)) return false;
  *out_length = static_cast<int>(std::strlen(out));
  return true;
}

}  // namespace

int CBL_JOIN_FILENAME(FileNameSplitBlock* block, char* output, const char* path, const char* base,
                      const char* extension) {
  const int out_size = rt_get_be16(block->output_size);
  if (out_size == 0) return kJoinNoRoom;
  const uint8_t options = block->options;
  const bool as_is = block->flags & kFlagAsIs;
  const int part_max = rt_config_block.long_filenames ? kFilePartMax : kShortPartMax;
  char p[kNameLimit + 1];
  char b[kNameLimit + 1];
  char e[kNameLimit + 1];
  int pl;
  int bl;
  int el;
  if (!join_part(path, rt_get_be16(block->path_offset), rt_get_be16(block->path_length), options, as_is,
                 kCobolNameMax, p, &pl) ||
      !join_part(base, rt_get_be16(block->base_offset), rt_get_be16(block->base_length), options, as_is,
                 part_max, b, &bl) ||
      !join_part(extension, rt_get_be16(block->extension_offset), rt_get_be16(block->extension_length),
                 options, as_is, part_max, e, &el)) {
    return kJoinNoRoom;
  }
  if (pl + bl + (el > 0 ? el + 1 : 0) > kNameLimit) return kJoinNoRoom;

  char joined[kNameLimit + 3];
  int n = pl;
  std::memcpy(joined, p, static_cast<size_t>(pl));
  if (bl > 0 && pl > 0 && !is_sep(b[0]) && !ends_in_sep(p, pl)) joined[n++] = '/';
  std::memcpy(joined + n, b, static_cast<size_t>(bl));
  n += bl;
  if (el > 0) {
    if (e[0] != '.') joined[n++] = '.';
    std::memcpy(joined + n, e, static_cast<size_t>(el));
    n += el;
  }
  joined[n] = '\0';

  const char* cursor = joined;
  const int cls = gp_fname_classify(&cursor, n);
  if (cls != 2 && !gp_fname_check(cls, cursor, n - static_cast<int>(cursor - joined))) {
    return kJoinIllegal;
  }
  char field[kNameLimit + 1];
  char* result = joined;
  if (!(options & kOptText)) {
    n = gp_cname_to_cobol(joined, n, field, -1);
    if (n < 0) return kJoinNoRoom;
    result = field;
  }
  if (options & kOptUpper) upper_in_place(result, static_cast<size_t>(n));
  rt_put_be16(block->name_length, n);
  if (n > out_size) return kJoinNoRoom;
  std::memcpy(output, result, static_cast<size_t>(n));
  if (n < out_size) output[n] = (options & kOptText) ? '\0' : ' ';
  return 0;
}

// --- Call by number -------------------------------------------------------------------------------

int32_t _zKiD78C(const char* name, char* path, char* base, char* extension) {
  char converted[kNameLimit];
  char parts[kNameLimit + 3];
  char* d;
  char* b;
  char* e;
  // A name that does not convert (one longer than 259 characters among them) is illegal: split
  // cut, it would give another file's parts.
  if (gp_cobol_to_cname(name, -1, converted, -1, 0) == 0 ||
      gp_fname_split(converted, parts, &d, &b, &e) == nullptr) {
    path[0] = base[0] = extension[0] = ' ';
    return 0;
  }
  // Names keep their case on this system: the parts are written as they are.
  gp_cname_to_cobol(d, -1, path, -1);
  gp_cname_to_cobol(b, -1, base, -1);
  gp_cname_to_cobol(e, -1, extension, -1);
  return 0;
}

int32_t _zKiD78D(char* output, const char* path, const char* base, const char* extension) {
  const int part_max = rt_config_block.long_filenames ? kFilePartMax : kShortPartMax;
  char p[kNameLimit];
  char b[kFilePartMax + 1];
  char e[kFilePartMax + 1];
  if (!cobol_part(path, -1, p, kCobolNameMax) || !cobol_part(base, -1, b, part_max) ||
      !cobol_part(extension, -1, e, part_max)) {
    output[0] = ' ';
    return -1;
  }
  char joined[kNameLimit];
  gp_fname_join(joined, p, b, e);  // the caller checks the name it gets
  return gp_cname_to_cobol(joined, -1, output, -1);
}

// --- Conversion ----------------------------------------------------------------------------------

int CBL_FILENAME_CONVERT(uint8_t options, const char* source, char* destination,
                         int32_t source_length, int32_t destination_length) {
  char internal[kNameLimit + 1];
  bool find = options & kConvFind;
  if (destination == nullptr || destination_length == 0) {
    destination = internal;
    destination_length = -1;
    find = false;
  }
  if (options & kConvToCobol) {
    const int result = gp_cname_to_cobol(source, source_length, destination, destination_length);
    // -1 (no fit) has nothing to upper-case.
    if (result > 0 && (options & kConvUpper)) {
      upper_in_place(destination, static_cast<size_t>(result));
    }
    return result;
  }
  uint32_t flags = 0;
  if (options & kConvWholeField) flags |= kCnameKeepAll;
  if (find) flags |= kCnameFind;
  const int result =
      gp_cobol_to_cname(source, source_length, destination, destination_length, flags);
  if (find) return result;
  if ((options & kConvUpper) && destination[0] != '\0') {
    upper_in_place(destination, std::strlen(destination));
  }
  return result;
}

int CBL_FILENAME_MAX_LENGTH() { return kCobolNameMax; }

// --- Program-directory lists ---------------------------------------------------------------------

namespace {

const char* list_name(uint32_t selector) { return (selector & kListPath) ? "COBPATH" : "COBDIR"; }

// The end of the list element at p: the first ":" or ";" outside quotes and not escaped, or the
// end of the text. The element is kept as written, quotes and all, so that the list reads back
// the same.
const char* element_end(const char* p) {
  const char q = quote_char();
  const char esc = escape_char();
  bool quoted = false;
  while (*p != '\0') {
    const int step = gp_char_step(p, static_cast<int>(strnlen(p, 8)));
    if (step == 1) {
      if (esc != '\0' && *p == esc && p[1] != '\0') {
        p += 2;
        continue;
      }
      if (q != '\0' && *p == q) quoted = !quoted;
      if (!quoted && (*p == ';' || *p == ':')) break;
    }
    p += step;
  }
  return p;
}

// Appends text (length bytes) and ";" at *o.
void put_element(char** o, const char* text, size_t length) {
  std::memcpy(*o, text, length);
  *o += length;
  *(*o)++ = ';';
}

// Writes "NAME=" and the list old with directory placed first (front) or last: every element
// ended by ";", empty ones and those equal to directory dropped. entry holds enough bytes.
void merge_list(char* entry, const char* name, const char* old, const char* directory,
                bool front) {
  char* o = entry;
  const size_t name_length = std::strlen(name);
  std::memcpy(o, name, name_length);
  o += name_length;
  *o++ = '=';
  const size_t dl = std::strlen(directory);
  if (front) put_element(&o, directory, dl);
  for (const char* p = old; p != nullptr && *p != '\0';) {
    const char* end = element_end(p);
    const size_t length = static_cast<size_t>(end - p);
    if (length > 0 && !(length == dl && std::memcmp(p, directory, dl) == 0)) {
      put_element(&o, p, length);
    }
    p = *end != '\0' ? end + 1 : end;
  }
  if (!front) put_element(&o, directory, dl);
  *o = '\0';
}

}  // namespace

int CBL_PROGRAM_DIR_SEARCH_GET(int32_t selector, int32_t* length, char* buffer) {
  if (static_cast<uint32_t>(selector) > 1 || length == nullptr) return kDirBadSelector;
  const int32_t room = *length;
  const char* value = cob_env_get(list_name(static_cast<uint32_t>(selector)), kEnvGetCopy);
  const size_t n = value != nullptr ? std::strlen(value) : 0;
  *length = static_cast<int32_t>(n);
  int result = 0;
  if (value == nullptr) {
    if (room > 0 && buffer != nullptr) buffer[0] = '\0';
  } else if (room != 0) {
    if (room > 0 && buffer != nullptr && n < static_cast<size_t>(room)) {
      std::memcpy(buffer, value, n + 1);
    } else {
      result = kDirNoRoom;
    }
  }
  cob_env_free(value);
  return result;
}

int CBL_PROGRAM_DIR_SEARCH_SET(int32_t selector, const char* directory) {
  const auto s = static_cast<uint32_t>(selector);
  if ((s & ~(kListPath | kListFront | kListEnd)) != 0 ||
      (s & (kListFront | kListEnd)) == (kListFront | kListEnd) || directory == nullptr) {
    return kDirBadSelector;
  }
  const char* name = list_name(s);
  const char* old = (s & (kListFront | kListEnd)) ? cob_env_get(name, kEnvGetCopy) : nullptr;
  const size_t old_length = old != nullptr ? std::strlen(old) : 0;
  // Each old element is at least one byte and gains one ";".
  const size_t size = std::strlen(name) + 1 + std::strlen(directory) + 1 + 2 * old_length + 1;
  auto* entry = static_cast<char*>(mm_alloc(size, nullptr, nullptr, 0, kTagDirList));
  int result = kDirSetFailed;
  if (entry != nullptr) {
    if (s & (kListFront | kListEnd)) {
      merge_list(entry, name, old, directory, s & kListFront);
    } else {
      std::strcpy(entry, name);
      std::strcat(entry, "=");
      std::strcat(entry, directory);
    }
    // The loader builds its directory list afresh at its next search, so the change reaches every
    // later program search of the process (a plain change of the variable does not).
    if (cobputenv(entry) == 0) {
      ld_disk_dirs_refresh();
      result = 0;
    }
    mm_free(entry, nullptr, 0);
  }
  cob_env_free(old);
  return result;
}
