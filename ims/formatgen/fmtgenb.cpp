// FMTGENB's driver: the call's sequence, the generation stamp, the output directory, the record
// reader with its checks, the writing of each block and the IDE support file (fmtgenb.h).
//
// The blocks of a call are written under temporary names beside their own, and only once every
// block of the set is written and closed are they renamed over their names, the files they
// replace moved aside first and removed last: a call that fails leaves the directory as it found
// it (no block of the new set, every earlier file whole), and one that succeeds replaces the set
// whole. The "Built: " lines and the IDE support file's records follow the renames. A record is used only after every count, ordinal and offset the
// builders take from it has been found inside its area and tables; a record that fails, or one
// that the end offset cuts short, ends the call with "FMTGENB - bad intermediate record" and 8.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cobextfh.h"
#include "ims/formatgen/fmtgenbrun.h"

namespace {

using namespace mfs;

constexpr std::string_view kNothing = "FMTGENB - no control blocks generated.";
constexpr std::string_view kBadRecord = "FMTGENB - bad intermediate record";
constexpr std::string_view kCountMismatch = "FMTGENB - record count does not match";
constexpr std::string_view kNoIdeStorage = "FMTGENB - no storage for the IDE support file";
constexpr const char kTemporarySuffix[] = ".tmp";
constexpr const char kEarlierSuffix[] = ".old.tmp";  // a replaced file, until the set is in place
constexpr int kStatusNotFile = 0x3915;             // CBL_CHECK_FILE_EXIST: not a plain file

// The IDE support file's control block (short layout).
namespace ide {
constexpr uint32_t kNameLength = FCD_NAME_LENGTH;
constexpr uint32_t kWriteThrough = 25;
constexpr uint32_t kMaxLength = 38;
constexpr uint32_t kMinLength = 50;
constexpr uint32_t kByte94 = 94;
constexpr uint32_t kByte101 = 101;
constexpr unsigned char kClosed = 0x80;
}  // namespace ide

// A heap result or a file routine's status as the console shows them.
std::string signed_nine(int32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%c%09u", v < 0 ? '-' : '+',
                static_cast<unsigned>(v < 0 ? -static_cast<int64_t>(v) : v) % 1000000000u);
  return text;
}

std::string status_text(unsigned char first, unsigned char second) {
  if (first == '9') {
    char text[8];
    std::snprintf(text, sizeof text, "9/%03u", second);
    return text;
  }
  return std::string{static_cast<char>(first), static_cast<char>(second)} + "   ";
}

std::string status_text(int32_t result) {
  return status_text(static_cast<unsigned char>(result >> 8), static_cast<unsigned char>(result));
}

size_t trimmed(const char* p, size_t n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

bool blank(const char* p, size_t n) { return trimmed(p, n) == 0; }

// --- The reader -----------------------------------------------------------------------------

// Reads one piece of length bytes into to; at the end offset sets the end flag and reads
// nothing. A piece that would cross the end offset is a record cut short (*cut).
int32_t read_piece(FgbRun& run, uint32_t length, unsigned char* to, bool* cut) {
  FgbState& s = run.s;
  if (s.end <= s.offset) {
    s.end_flag = true;
    return 0;
  }
  if (length > s.end - s.offset) {
    *cut = true;
    return 0;
  }
  const int rc = run.ops.heap_read(s.handle, s.offset, length, to);
  if (rc != 0) {
    run.say("Vfile read error: " + signed_nine(rc) + " - FMTGEN abandoned.");
    return kFgbReadFailed;
  }
  s.offset += length;
  return 0;
}

void empty_area1(unsigned char* a) {
  put_le16(a, 0);
  for (uint32_t k = 1; k <= kA1MaxEntries; ++k) {
    unsigned char* e = a + a1_entry(k);
    std::memset(e, 0, kA1Entry);
    std::memset(e + kA1Name, ' ', 8);
    e[kA1SysLit] = ' ';
  }
}

void empty_area2(unsigned char* a) {
  put_le16(a, 0);
  for (uint32_t k = 1; k <= kA2MaxEntries; ++k) {
    unsigned char* e = a + a2_entry(k);
    std::memset(e, 0, kA2Entry);
    std::memset(e + kA2Name, ' ', 8);
    e[kA2Fill] = e[kA2Just] = e[kA2Attr] = ' ';
  }
}

// An area of length bytes (0: none) read and blank-padded to its capacity.
int32_t read_area(FgbRun& run, unsigned char* area, uint32_t capacity, uint32_t length, bool* cut) {
  if (int32_t rc = read_piece(run, length, area, cut)) return rc;
  if (run.s.end_flag) *cut = true;  // the record ends before this area
  std::memset(area + length, ' ', capacity - length);
  return 0;
}

// Whether the areas' counts, lists and ordinals lie inside the areas read, and the working
// pointers into area 4 from them.
bool check_record(FgbState& s) {
  const RecordLengths& l = s.lengths;
  if (l.l3 < kA3HeaderSize || l.l4 < kA4FixedSize) return false;
  const uint32_t count1 = get_le16(s.area1), count2 = get_le16(s.area2);
  if (l.l1 > 0 && (count1 > kA1MaxEntries || 2 + kA1Entry * count1 > l.l1)) return false;
  if (l.l2 > 0 && (count2 > kA2MaxEntries || 2 + kA2Entry * count2 > l.l2)) return false;
  const unsigned char* a3 = s.area3;
  const unsigned char* a4 = s.area4;
  if (kA3HeaderSize + kA3Entry * uint32_t{get_le16(a3 + kA3EntryCount)} > l.l3) return false;

  // FORMAT-DATA's regions, one behind the other, inside the part of area 4 read.
  const uint32_t data = l.l4 - kA4FixedSize;
  const uint32_t n = get_le16(a4 + kA4DfldCount);
  const uint32_t dev_lits = get_le16(a4 + kA4DevLitLength);
  const uint32_t dflds = get_le16(a4 + kA4DfldLength);
  const uint32_t width = a3[kA3PfkWidth];
  const uint32_t in_lits = get_le16(a3 + kA3InLitLength);
  const uint32_t out_pool = get_le16(a3 + kA3OutPoolLength);
  const uint32_t in_defaults = get_le16(a3 + kA3InDefLength);
  if (width > kPfkMaxWidth) return false;
  const uint32_t regions =
      4 * n + 4 + dev_lits + dflds + kPfkSlots * width + in_lits + out_pool + in_defaults;
  if (regions > data) return false;
  if (n > 0 && dflds < kDfldRecord * (n + 1)) return false;
  const uint32_t v = kA4FixedSize;
  s.dfld_count = n;
  s.dev_lits = v + 4 * n + 14;
  s.dfld_table = v + 4 * n + 4 + dev_lits + kDfldRecord;
  s.pfk_table = v + 4 * n + 4 + dev_lits + dflds;
  s.in_lits = s.pfk_table + kPfkSlots * width;
  s.out_pool = s.in_lits + in_lits;
  s.in_defaults = s.out_pool + out_pool;

  const uint32_t segments =
      std::max(get_le16(a4 + kA4InSegments), get_le16(a4 + kA4OutSegments));
  const uint32_t seg_position = get_be16(a4 + kA4SegTablePos);
  if (segments > kSegMax) return false;
  if (segments > 0 && (seg_position == 0 || seg_position - 1 + kSegEntry * segments > data)) {
    return false;
  }
  s.seg_table = v + (seg_position ? seg_position - 1 : 0);

  // Message fields: their DFLD ordinals and literals.
  for (uint32_t k = 2; k <= count1; ++k) {
    const unsigned char* f = fgb_message_field(s, k);
    if (get_be16(f + kA1Dfld) > n) return false;
    // The pool holds one byte less than its length, the next free position.
    const uint32_t p = get_le16(f + kA1Literal);
    if (p == 0) continue;
    const uint32_t held = out_pool > 0 ? out_pool - 1 : 0;
    if (p - 1 + kPoolEntry > held) return false;
    const unsigned char* entry = a4 + s.out_pool + p - 1;
    if (p - 1 + kPoolEntry + get_le16(entry + kPoolTextLength) > held) return false;
  }
  // Input fields: their DFLD ordinals and default texts.
  const uint32_t defaults_held = in_defaults > 0 ? in_defaults - 1 : 0;
  for (uint32_t k = 2; k <= count2; ++k) {
    const unsigned char* f = s.area2 + a2_entry(k);
    if (get_be16(f + kA2Dfld) > n) return false;
    const uint32_t p = get_le16(f + kA2Default);
    if (p == 0) continue;
    if (p - 1 + kPoolEntry > defaults_held) return false;
    const unsigned char* entry = a4 + s.in_defaults + p - 1;
    if (p - 1 + kPoolEntry + get_le16(entry + kPoolTextLength) > defaults_held) return false;
  }
  // Input literal items: position, length and text, inside the bytes the list holds.
  const uint32_t in_lits_held = in_lits > 0 ? in_lits - 1 : 0;
  for (uint32_t at = 0; at < in_lits_held;) {
    if (at + kInLitEntry > in_lits_held) return false;
    const uint32_t size = kInLitEntry + get_le16(a4 + s.in_lits + at + 2);
    if (at + size > in_lits_held) return false;
    at += size;
  }
  // DFLDs: the message and input fields they name.
  s.dfld_pages = 1;
  for (uint32_t k = 1; k <= n; ++k) {
    const unsigned char* d = fgb_dfld(s, k);
    if (get_le16(d + kDfOutEntry) > count1 || get_le16(d + kDfInEntry) > count2) return false;
    s.dfld_pages = std::max<uint32_t>(s.dfld_pages, d[kDfPage]);
  }
  // Device literal items, walked from position 1 while below the list's length less its
  // head and tail, each inside the list: 5 bytes, its text, 3 more when extended.
  const uint32_t items = dev_lits > kDevLitFirst + 1 ? dev_lits - (kDevLitFirst + 1) : 0;
  for (uint32_t position = 1; position < items;) {
    const unsigned char* item = a4 + s.dev_lits + position - 1;
    const uint32_t size = kDevLitRecord + item[0] + (item[1] > 50 ? 3 : 0);
    if (position - 1 + size > dev_lits - (kDevLitFirst - 1)) return false;
    position += size;
  }
  return true;
}

void set_geometry(FgbState& s) {
  const unsigned char model = s.area3[kA3Model];
  for (const ModelGeometry& g : kModelGeometry) {
    if (g.model != model) continue;
    s.columns = g.columns;
    s.lines = g.lines;
    s.device[0] = '4';  // the device "4m" of model m
    s.device[1] = static_cast<char>(model);
  }
  s.screen = static_cast<uint16_t>(s.columns * s.lines);
}

// --- Writing a block ----------------------------------------------------------------------------

// Letters, digits, @, # or $, then blanks only, at least one character.
bool valid_name(const unsigned char* p, size_t n) {
  size_t used = 0;
  auto allowed = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '@' || c == '#' || c == '$';
  };
  while (used < n && allowed(p[used])) {
    ++used;
  }
  if (used == 0) return false;
  for (size_t i = used; i < n; ++i) {
    if (p[i] != ' ') return false;
  }
  return true;
}

// Joins the directory, s.base and s.extension into s.joined; 8 with the line when the join fails.
int32_t join_name(FgbRun& run) {
  FgbState& s = run.s;
  FileNameSplitBlock& b = s.names;
  put_be16(b.path_offset, 1);
  put_be16(b.base_offset, 1);
  put_be16(b.extension_offset, 1);
  b.flags = 0;
  put_be16(b.path_length, static_cast<uint32_t>(trimmed(s.directory, kFgbDirectory)));
  put_be16(b.base_length, static_cast<uint32_t>(trimmed(s.base, kFgbBaseName)));
  put_be16(b.extension_length, static_cast<uint32_t>(trimmed(s.extension, kFgbExtension)));
  put_be16(b.output_size, kFgbJoined);
  std::memset(s.joined, ' ', kFgbJoined);
  const int rc = run.ops.join(&b, s.joined, s.directory, s.base, s.extension);
  s.joined_length = std::min<uint32_t>(get_be16(b.name_length), kFgbJoined);
  if (rc != 0) {
    run.say("FMTGENB - cannot form a file name for " +
            std::string(s.base, trimmed(s.base, kFgbBaseName)) + "." +
            std::string(s.extension, trimmed(s.extension, kFgbExtension)));
    return kFgbTooSmall;
  }
  std::memset(s.joined + s.joined_length, ' ', kFgbJoined - s.joined_length);
  return 0;
}

std::string joined(const FgbState& s) { return std::string(s.joined, s.joined_length); }

// The name the file is created under: the joined name, expanded when the directory is "$NAME".
std::string created_name(FgbRun& run) {
  FgbState& s = run.s;
  if (s.directory[0] != '$') return joined(s);
  static_assert(kFgbCreated <= 0xFFFF);
  std::string result(2 + kFgbCreated, ' ');
  uint8_t* r = reinterpret_cast<uint8_t*>(result.data());
  put_be16(r, kFgbCreated);
  const std::string name = joined(s) + '\0';
  const uint8_t mode = 1;
  uint8_t exist = 0, path = 0;
  run.ops.locate(name.c_str(), &mode, r, &exist, &path);
  const size_t length = std::min<size_t>(get_be16(r), kFgbCreated);
  return result.substr(2, trimmed(result.data() + 2, length));
}

int32_t handler(FgbRun& run, unsigned char operation) {
  unsigned char op[2] = {FH_OP_STANDARD, operation};
  return run.ops.extfh(op, run.s.fcb);
}

// Adds the block just written to the IDE support file, opening it at the first block of the
// process. Its failures are reported and leave the return code alone.
void add_ide_record(FgbRun& run) {
  FgbState& s = run.s;
  char record[kFgbIdeRecord];
  fgb_ide_record(s.base, s.extension, record);
  if (blank(s.ide_name, kFgbJoined)) {
    FileNameSplitBlock& b = s.names;
    put_be16(b.name_length, kFgbJoined);
    put_be16(b.buffer_size, kFgbJoined);
    std::memset(s.joined, ' ', kFgbJoined);
    std::memcpy(s.joined, run.ide_param, kFgbIdeParam);
    run.ops.split(&b, s.joined);
    const uint32_t at = get_be16(b.base_offset), length = get_be16(b.base_length);
    std::memset(s.base, ' ', kFgbBaseName);
    if (length > 0 && at >= 1 && at - 1 + length <= kFgbJoined) {
      std::memcpy(s.base, s.joined + at - 1, std::min(length, kFgbBaseName));
    }
    std::memcpy(s.extension, "MFSX", kFgbExtension);
    if (join_name(run) != 0) return;
    std::memcpy(s.ide_name, s.joined, kFgbJoined);
    s.fcb[FCD_OPEN_FLAGS] = 0;
    s.fcb[FCD_OPEN_FLAGS_EXT] = 0;
    handler(run, FH_OP_OPEN_OUTPUT);
    if (std::memcmp(s.fcb, "00", 2) != 0) {
      run.say("FMTGENB - Cannot create IDE support file for FMTGEN. RC=" +
              status_text(s.fcb[0], s.fcb[1]));
      return;
    }
  }
  std::memcpy(s.ide_record, record, kFgbIdeRecord);
  handler(run, FH_OP_WRITE);
  if (std::memcmp(s.fcb, "00", 2) != 0) {
    run.say("FMTGENB - Cannot write to IDE support file for " +
            std::string(record, kFgbIdeRecord) + ". RC=" + status_text(s.fcb[0], s.fcb[1]));
  }
}

// Writes the block under a temporary name beside its own (s.base and s.extension): created,
// written, closed, and kept among the call's staged blocks for the commit. Answers 0 or the
// failing routine's result (8 for a name that cannot be formed); on a failure the temporary file
// is removed.
int32_t write_block(FgbRun& run, const FgbBlock& block) {
  FgbState& s = run.s;
  if (int32_t rc = join_name(run)) return rc;
  const std::string name = created_name(run);
  const std::string temporary = name + kTemporarySuffix;
  if (name.size() > kFgbCreated || s.staged_count >= kFgbSetBlocks) {
    run.say("Cannot create " + joined(s));
    return kFgbTooSmall;
  }
  const uint8_t access = 2, deny = 0;
  uint8_t device = 0;
  uint32_t handle = 0;
  int32_t rc = run.ops.create(temporary.c_str(), &access, &deny, &device, &handle);
  if (rc != 0) {
    run.say("Cannot create " + joined(s) + " RC=" + status_text(rc));
    return rc;
  }
  uint8_t offset[8] = {}, count[4] = {};
  rt_put_be32(count, fgb_block_length(block));
  const uint8_t flags = 0;
  rc = run.ops.write(&handle, offset, count, &flags, block.bytes);
  if (rc != 0) {
    run.say("Write error on " + joined(s) + " RC=" + status_text(rc));
    run.ops.close(&handle);
  } else {
    rc = run.ops.close(&handle);
  }
  if (rc != 0) {
    run.ops.remove(temporary.c_str());
    return rc;
  }
  FgbStaged& b = s.staged[s.staged_count++];
  std::memcpy(b.name, name.c_str(), name.size() + 1);
  std::memcpy(b.joined, s.joined, kFgbJoined);
  b.joined_length = s.joined_length;
  std::memcpy(b.base, s.base, kFgbBaseName);
  std::memcpy(b.extension, s.extension, kFgbExtension);
  b.had_file = false;
  return 0;
}

std::string temporary_of(const FgbStaged& b) { return std::string(b.name) + kTemporarySuffix; }
std::string earlier_of(const FgbStaged& b) { return std::string(b.name) + kEarlierSuffix; }
std::string shown_name(const FgbStaged& b) { return std::string(b.joined, b.joined_length); }

// Removes the temporary files of the call's blocks.
void discard(FgbRun& run) {
  FgbState& s = run.s;
  for (uint32_t i = 0; i < s.staged_count; ++i) run.ops.remove(temporary_of(s.staged[i]).c_str());
  s.staged_count = 0;
}

// Puts the earlier files of the first n blocks back under their names.
void restore_earlier(FgbRun& run, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const FgbStaged& b = run.s.staged[i];
    if (b.had_file) run.ops.rename(earlier_of(b).c_str(), b.name);
  }
}

// Renames the call's blocks over their names, all or none: a name taken by anything but a plain
// file refuses the set before anything moves; the earlier files are moved aside, the new ones
// put in place, and any failure on the way moves everything back. Then the "Built: " lines and
// the IDE support records, in the order the blocks were written.
int32_t commit(FgbRun& run) {
  FgbState& s = run.s;
  const uint32_t n = s.staged_count;
  auto refuse = [&](const FgbStaged& b, int32_t rc) {
    run.say("Cannot create " + shown_name(b) + " RC=" + status_text(rc));
    discard(run);
    return rc;
  };
  for (uint32_t i = 0; i < n; ++i) {
    FgbStaged& b = s.staged[i];
    CblFileInfo info{};
    const int rc = run.ops.check(b.name, &info);
    if (rc == kStatusNotFile) return refuse(b, rc);
    b.had_file = rc == 0;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const FgbStaged& b = s.staged[i];
    if (!b.had_file) continue;
    if (const int rc = run.ops.rename(b.name, earlier_of(b).c_str())) {
      restore_earlier(run, i);
      return refuse(b, rc);
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    const FgbStaged& b = s.staged[i];
    if (const int rc = run.ops.rename(temporary_of(b).c_str(), b.name)) {
      for (uint32_t j = 0; j < i; ++j) {
        run.ops.rename(s.staged[j].name, temporary_of(s.staged[j]).c_str());
      }
      restore_earlier(run, n);
      return refuse(b, rc);
    }
  }
  s.staged_count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const FgbStaged& b = s.staged[i];
    if (b.had_file) run.ops.remove(earlier_of(b).c_str());
    run.say(std::string("Built: ") + b.name);
    std::memcpy(s.base, b.base, kFgbBaseName);
    std::memcpy(s.extension, b.extension, kFgbExtension);
    add_ide_record(run);
  }
  return 0;
}

// 8 with the line unless the record's n characters at from make a name.
int32_t check_name(FgbRun& run, const unsigned char* from, size_t n) {
  if (valid_name(from, n)) return 0;
  run.say("FMTGENB - invalid control block name " +
          std::string(reinterpret_cast<const char*>(from), n));
  return kFgbTooSmall;
}

// The base name from the record's characters at from (n of them) and the extension.
int32_t name_block(FgbRun& run, const unsigned char* from, size_t n, const char* extension,
                   bool upper) {
  FgbState& s = run.s;
  if (int32_t rc = check_name(run, from, n)) return rc;
  std::memset(s.base, ' ', kFgbBaseName);
  std::memcpy(s.base, from, n);
  if (upper) run.ops.upper(run.ops.context, s.base);
  std::memcpy(s.extension, extension, kFgbExtension);
  return 0;
}

// --- The call's steps ---------------------------------------------------------------------------

// The first call's set-up, under the program lock: the IDE support file's block and areas.
bool set_up(FgbRun& run) {
  FgbState& s = run.s;
  if (s.set_up) return true;
  run.ops.program_lock();
  if (!s.set_up) {
    auto* areas = static_cast<char*>(run.ops.low_alloc(kFgbJoined + kFgbIdeRecord));
    if (areas) {
      s.ide_name = areas;
      s.ide_record = areas + kFgbJoined;
      std::memset(areas, ' ', kFgbJoined + kFgbIdeRecord);
      unsigned char* f = s.fcb;
      std::memset(f, 0, kFgbFcbSize);
      f[FCD_ACCESS_FLAGS] = 0x80;
      f[FCD_OPEN_MODE] = ide::kClosed;
      put_be16(f + ide::kNameLength, kFgbJoined);
      f[ide::kWriteThrough] = 0x20;
      f[FCD_STATUS_TYPE] = 0x80;
      put_be16(f + ide::kMaxLength, kFgbIdeRecord);
      put_be16(f + FCD_RECORD_LENGTH, kFgbIdeRecord);
      put_be16(f + ide::kMinLength, kFgbIdeRecord);
      f[FCD_NO_ERROR_FLAGS] = 1;
      f[ide::kByte94] = 0x10;
      f[ide::kByte101] = 0x28;
      if (run.ops.addr32_put(f + FCD_RECORD_AREA, s.ide_record) &&
          run.ops.addr32_put(f + FCD_FILE_NAME, s.ide_name)) {
        s.set_up = true;
      } else {
        run.ops.low_free(areas);
        s.ide_name = s.ide_record = nullptr;
      }
    }
  }
  run.ops.program_unlock();
  if (!s.set_up) run.say(kNoIdeStorage);
  return s.set_up;
}

void take_stamp(FgbRun& run) {
  FgbState& s = run.s;
  if (s.stamp != 0) return;
  char testing[1] = {' '};
  run.ops.env(run.ops.context, "MFS_TESTING", testing, 1);
  if (testing[0] == 'Y') {
    s.stamp = 0xFFFFFFFF;
    return;
  }
  char d[21];
  std::memset(d, '0', sizeof d);
  run.ops.current_date(run.ops.context, d);
  auto number = [&](int at, int digits) {
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
      const char c = d[at + i];
      v = v * 10 + (c >= '0' && c <= '9' ? static_cast<uint32_t>(c - '0') : 0);
    }
    return v;
  };
  s.stamp = number(0, 4) * number(4, 2) * number(6, 2) +
            number(8, 2) * number(10, 2) * number(12, 2) + number(14, 2);
}

void take_directory(FgbRun& run, const unsigned char* param) {
  FgbState& s = run.s;
  if (!blank(reinterpret_cast<const char*>(param), kFgbDirectory)) {
    std::memcpy(s.directory, param, kFgbDirectory);
    return;
  }
  std::memset(s.directory, ' ', kFgbDirectory);
  run.ops.env(run.ops.context, "KS_MFSLIB", s.directory, kFgbDirectory);
  if (blank(s.directory, kFgbDirectory)) return;
  std::memset(s.directory, ' ', kFgbDirectory);
  std::memcpy(s.directory, "$KS_MFSLIB", 10);
}

// Reads every record once, checking each, and compares their number with parameter 3.
int32_t count_records(FgbRun& run) {
  FgbState& s = run.s;
  uint32_t count = 0;
  if (int32_t rc = fgb_read_first(run)) return rc;
  while (!s.end_flag) {
    ++count;
    if (int32_t rc = fgb_read_record(run)) return rc;
  }
  if (count != s.record_count) {
    run.say(kCountMismatch);
    return kFgbTooSmall;
  }
  return 0;
}

// Pass 1: the MOD (and the DOF) from all records, then their files.
int32_t output_pass(FgbRun& run) {
  FgbState& s = run.s;
  if (int32_t rc = fgb_build_mod(run)) return rc;
  if (int32_t rc = fgb_read_first(run)) return rc;
  if (int32_t rc = fgb_build_dof(run)) return rc;
  // Both names are checked before either file is written.
  if (int32_t rc = check_name(run, s.area4 + kA4FmtLabel, 6)) return rc;
  if (int32_t rc = name_block(run, s.area4 + kA4MemberAgain, 8, "MOD ", true)) return rc;
  if (int32_t rc = write_block(run, s.message)) return rc;
  unsigned char dof[10];
  std::memcpy(dof, s.device, 2);
  std::memcpy(dof + 2, "7F", 2);
  std::memcpy(dof + 4, s.area4 + kA4FmtLabel, 6);
  if (int32_t rc = name_block(run, dof, sizeof dof, "DOF ", true)) return rc;
  return write_block(run, s.device_block);
}

// Pass 2: the DIF and the MID from all records, then their files, the DIF named from the MID.
int32_t input_pass(FgbRun& run, const unsigned char* opctl) {
  FgbState& s = run.s;
  if (int32_t rc = fgb_build_dif(run, opctl)) return rc;
  if (int32_t rc = fgb_read_first(run)) return rc;
  if (int32_t rc = fgb_build_mid(run)) return rc;
  unsigned char dif[10];
  std::memcpy(dif, s.device, 2);
  std::memcpy(dif + 2, "7F", 2);
  std::memcpy(dif + 4, s.message.bytes, 6);
  if (int32_t rc = check_name(run, s.area4 + kA4InMsgLabel, 8)) return rc;
  if (int32_t rc = name_block(run, dif, sizeof dif, "DIF ", false)) return rc;
  if (int32_t rc = write_block(run, s.device_block)) return rc;
  if (int32_t rc = name_block(run, s.area4 + kA4InMsgLabel, 8, "MID ", true)) return rc;
  return write_block(run, s.message);
}

// Builds and writes the blocks of the set, each under its temporary name.
int32_t build_set(FgbRun& run, const FgbParams& params) {
  FgbState& s = run.s;
  if (int32_t rc = count_records(run)) return rc;
  if (int32_t rc = fgb_read_first(run)) return rc;
  if (fgb_area1_count(s) > 1) {
    if (int32_t rc = output_pass(run)) return rc;
    if (int32_t rc = fgb_read_first(run)) return rc;  // the input pass starts at the first again
  }
  if (get_le16(s.area2) > 1) {
    if (int32_t rc = input_pass(run, params.opctl)) return rc;
  }
  return 0;
}

}  // namespace

int32_t fgb_read_record(FgbRun& run) {
  FgbState& s = run.s;
  unsigned char header[kHeaderSize];
  bool cut = false;
  if (int32_t rc = read_piece(run, kHeaderSize, header, &cut)) return rc;
  if (s.end_flag) return 0;
  s.lengths = get_header(header);
  const RecordLengths& l = s.lengths;
  // A length is 16 bits: area 4 takes any; the others are refused past their capacity.
  static_assert(kA4Size > 0xFFFF);
  const bool fits = !cut && l.l1 <= kA1Size && l.l2 <= kA2Size && l.l3 <= kA3Size;
  if (fits && l.l1 == 0) empty_area1(s.area1);
  if (fits && l.l1 > 0) {
    if (int32_t rc = read_area(run, s.area1, kA1Size, l.l1, &cut)) return rc;
  }
  if (fits && !cut && l.l2 == 0) empty_area2(s.area2);
  if (fits && !cut && l.l2 > 0) {
    if (int32_t rc = read_area(run, s.area2, kA2Size, l.l2, &cut)) return rc;
  }
  if (fits && !cut) {
    if (int32_t rc = read_area(run, s.area3, kA3Size, l.l3, &cut)) return rc;
  }
  if (fits && !cut) {
    if (int32_t rc = read_area(run, s.area4, kA4Size, l.l4, &cut)) return rc;
  }
  if (!fits || cut || !check_record(s)) {
    run.say(kBadRecord);
    return kFgbTooSmall;
  }
  // The adjustments the builders expect: the input literal list's length as the bytes it
  // holds, the device literals' length without the list's head and tail.
  unsigned char* in_lits = s.area3 + kA3InLitLength;
  if (get_le16(in_lits) > 0) put_le16(in_lits, get_le16(in_lits) - 1u);
  unsigned char* dev_lits = s.area4 + kA4DevLitLength;
  put_le16(dev_lits, get_le16(dev_lits) > 12 ? get_le16(dev_lits) - 12u : 0);
  set_geometry(s);
  return 0;
}

void fgb_ide_record(const char* base_name, const char* extension, char* record) {
  std::memset(record, ' ', kFgbIdeRecord);
  size_t base = 0;
  while (base < kFgbBaseName && base_name[base] != ' ') ++base;
  base = std::min<size_t>(base, kFgbIdeRecord);
  std::memcpy(record, base_name, base);
  if (base >= kFgbIdeRecord) return;
  record[base] = '.';
  size_t ext = 0;
  while (ext < kFgbExtension && extension[ext] != ' ') ++ext;
  std::memcpy(record + base + 1, extension, std::min(ext, kFgbIdeRecord - base - 1));
}

int32_t fgb_read_first(FgbRun& run) {
  run.s.offset = 0;
  run.s.end_flag = false;
  return fgb_read_record(run);
}

int32_t fgb_call(FgbState& s, const FgbOps& ops, const FgbParams& params) {
  FgbRun run{s, ops, params.ide_name};
  if (!set_up(run)) return kFgbTooSmall;
  s.end = get_le32(params.end_offset);
  if (s.end == 0) {
    run.say(kNothing);
    return 0;
  }
  s.handle = get_le16(params.handle);
  take_stamp(run);
  take_directory(run, params.directory);
  s.record_count = get_be16(params.records);
  if (s.columns == 0) {
    s.columns = 80;
    s.lines = 24;
    s.screen = 1920;
    std::memcpy(s.device, "42", 2);
  }
  s.staged_count = 0;
  int32_t rc = build_set(run, params);
  if (rc == 0) return commit(run);
  discard(run);
  return rc;
}

void fgb_cancel(FgbState& s, const FgbOps& ops) {
  if (!s.set_up) return;
  if (s.fcb[FCD_OPEN_MODE] < ide::kClosed) {
    unsigned char op[2] = {FH_OP_STANDARD, FH_OP_CLOSE};
    ops.extfh(op, s.fcb);
  }
  ops.low_free(s.ide_name);
  s.ide_name = s.ide_record = nullptr;
  s.set_up = false;
}
