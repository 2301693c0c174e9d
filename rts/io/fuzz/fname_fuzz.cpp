// Fuzz target: the parsing of file names a program or the environment gives. The first byte
// chooses the routine, the second its flags; the rest is the name (cut to 255 bytes, below the
// length whose split is a fatal error). Routines: the COBOL field conversions (a name turned into
// a field reads back as itself), splits and joins (name functions, records and the COBOL
// entries), directory lists, the data-file name mapper and CBL_RESNAME over mappings of the
// environment that cover each kind of mapped name, and names located through "$NAME" directories.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cobfile.h"
#include "cobfname.h"
#include "cobinit.h"
#include "rts/core/mmkey.h"
#include "rts/io/fhcall.h"
#include "rts/io/rtfname.h"

namespace {

constexpr size_t kLongest = 255;

void check(bool condition) {
  if (!condition) std::abort();
}

// A COBOL field of the name, space-filled.
struct Field {
  char text[kDdNameSize];
  explicit Field(const std::string& name) {
    std::memset(text, ' ', sizeof text);
    std::memcpy(text, name.data(), name.size());
  }
};

void conversions(const std::string& name, uint8_t flags) {
  char out[kDdNameSize];
  const Field field(name);
  gp_cobol_to_cname(field.text, static_cast<int>(sizeof field.text), out, sizeof out, flags & 3);
  gp_cobol_to_cname(field.text, static_cast<int>(name.size()), out, 1 + flags % sizeof out, 0);
  char set[] = ":;/. ";
  gp_cobol_to_cname(field.text, static_cast<int>(sizeof field.text), set, 5, 4);
  // Text without NUL bytes written as a field reads back as itself.
  const std::string text = name.substr(0, std::strlen(name.c_str()));
  char cobol[kDdNameSize];
  if (gp_cname_to_cobol(text.c_str(), -1, cobol, sizeof cobol) < 0) return;
  std::memset(out, 0, sizeof out);
  const int used = gp_cobol_to_cname(cobol, sizeof cobol, out, sizeof out, 0);
  if (!text.empty()) check(used > 0 && text == out);
}

void splits(const std::string& name, uint8_t flags) {
  const std::string text = name.substr(0, std::strlen(name.c_str()));
  char buffer[kDdNameSize + 3];
  char *directory, *base, *extension;
  if (gp_fname_split(text.c_str(), buffer, &directory, &base, &extension)) {
    check(std::strlen(directory) + std::strlen(base) + std::strlen(extension) <= text.size() + 1);
    char joined[kDdNameSize];
    gp_fname_join(joined, directory, base, extension);
  }
  const char* cursor = text.c_str();
  const int cls = gp_fname_classify(&cursor, static_cast<int>(text.size()));
  check(cursor >= text.c_str() && cursor <= text.c_str() + text.size());
  if (cls != 3) gp_fname_check(cls, cursor, static_cast<int>(text.c_str() + text.size() - cursor));
  int error = 0;
  if (FileNameRecord* r = rt_fname_parse(name.data(), static_cast<int>(name.size()), &error, flags)) {
    rt_fname_analyse(r, flags & 0x0F);
    rt_fname_reparse(r, text.c_str(), -1, flags >> 4);
    rt_fname_free(r);
  }
}

void entries(const std::string& name, uint8_t flags) {
  Field field(name);
  FileNameSplitBlock block{};
  block.options = flags & 3;
  block.buffer_size[1] = static_cast<uint8_t>(name.size());
  if (CBL_SPLIT_FILENAME(&block, field.text) != 0) return;
  char output[kDdNameSize];
  const unsigned output_size = flags * 2u % (sizeof output + 1);
  block.output_size[0] = static_cast<uint8_t>(output_size >> 8);
  block.output_size[1] = static_cast<uint8_t>(output_size);
  block.flags = static_cast<uint8_t>(block.flags | (flags & 4));
  CBL_JOIN_FILENAME(&block, output, field.text, field.text, field.text);
  char converted[kDdNameSize] = {};
  CBL_FILENAME_CONVERT(flags & 0x0F, field.text, converted, static_cast<int32_t>(name.size()),
                       static_cast<int32_t>(sizeof converted));
}

void lists(const std::string& name, uint8_t flags) {
  std::string list = name.substr(0, std::strlen(name.c_str()));
  const char* cursor = list.c_str();
  uint32_t state = flags & kPathListSpaceEnds;
  char out[kDdNameSize];
  for (int n = 0; !(state & kPathListDone) && n <= kDdNameSize; ++n) {
    gp_path_list_next(&cursor, out, sizeof out, &state);
    check(std::strlen(out) < sizeof out);
  }
  char* in_place = list.data();
  cursor = in_place;
  state = 0;
  for (int n = 0; !(state & kPathListDone) && n <= kDdNameSize; ++n) gp_path_list_next(&cursor, in_place, -1, &state);
  Field field(name);
  zK_directory_to_internal(static_cast<int>(sizeof field.text), field.text);
}

void mapping(const std::string& name, uint8_t flags) {
  char given[kDdNameSize] = {};
  std::memcpy(given, name.c_str(), std::strlen(name.c_str()));
  char first[kDdNameSize] = {}, second[kDdName2Size] = {}, third[kDdNameSize] = {};
  DdMapRequest request{0, {first, second, third}};
  fhdd_map_name_chained(given, &request, flags & 1, flags >> 1 & 1);
  const Field field(name);
  const uint8_t resname_flags = static_cast<uint8_t>(flags & 0x83);
  const uint8_t mode = flags >> 2 & 3;
  uint8_t device = 0, extra[2] = {};
  char data_name[kDdNameSize], index_name[kDdNameSize];
  CBL_RESNAME(&resname_flags, &mode, &device, field.text, data_name, index_name, extra);
}

// Names through the file-system switch: "$NAME/rest" directories walked along their lists.
void locate(const std::string& name, uint8_t flags) {
  const Field field(name);
  uint8_t result[2 + kDdNameSize];
  const unsigned length = 1u + flags;
  result[0] = static_cast<uint8_t>(length >> 8);
  result[1] = static_cast<uint8_t>(length);
  const uint8_t mode = flags % 3;
  uint8_t exist = 0, path = static_cast<uint8_t>(flags >> 2);
  CBL_LOCATE_FILE(field.text, &mode, result, &exist, &path);
  CblFileInfo info;
  CBL_CHECK_FILE_EXIST(field.text, &info);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    setenv("COBPATH", "/nonexistent", 1);
    setenv("dd_CUST", "/data/cust.dat", 1);
    setenv("dd_DATA", "/d1:/d2", 1);
    setenv("dd_RED", "<in>out", 1);
    setenv("dd_PAIR", "&/d/x.dat&/i/x.idx", 1);
    setenv("dd_S", "stdout", 1);
    setenv("dd_CHAIN", "$CUST/f.dat", 1);
    setenv("dd_LONG", ("/" + std::string(299, 'x')).c_str(), 1);
    setenv("COBDATA", "/nonexistent/a:/nonexistent/b", 1);
    setenv("ZKDIRS", "/nonexistent/a:\"/tmp\";$DATA", 1);
    return cobinit() == 0;
  }();
  if (!started || size < 2) return 0;
  const std::string name(reinterpret_cast<const char*>(data + 2), std::min(size - 2, kLongest));
  switch (data[0] % 6) {
    case 0: conversions(name, data[1]); break;
    case 1: splits(name, data[1]); break;
    case 2: entries(name, data[1]); break;
    case 3: lists(name, data[1]); break;
    case 4: mapping(name, data[1]); break;
    case 5: locate(name, data[1]); break;
  }
  return 0;
}
