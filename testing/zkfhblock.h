// Blocks for the external file handler built as applications build them: short blocks, their
// record areas, names and key definitions in low storage; long blocks with native pointers. Shared
// by the handler's tests and by fixture writers that make files through EXTFH.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cobkrnm.h"

namespace zkfhtest {

// The second byte is the number itself, not its digits: nine(65) is "9A". The result can be
// compared directly with Block::status().
inline std::string nine(unsigned n) { return std::string("9") + static_cast<char>(n); }

// A key: its components (offset, length) and whether it allows duplicates.
struct KeySpec {
  std::vector<std::pair<uint32_t, uint32_t>> parts;
  bool duplicates = false;
};

struct FileSpec {
  int organisation = 1;
  std::string name = {};
  // Also sizes the record area; the short layout stores just its low 16 bits.
  uint32_t max = 0;
  uint32_t min = 0;
  bool variable = false;
  std::vector<KeySpec> keys = {};
  bool long_layout = false;
  bool newer = true;  // the newer status set
};

// Copying a Block copies its pointers, so both objects then work on the same storage; copy() gives
// the new one its own control block. Nothing here frees the storage, so it outlives the Block.
class Block {
 public:
  Block() = default;
  explicit Block(const FileSpec& spec) : spec_(spec) {
    const size_t size = spec.long_layout ? FCD_SIZE_LONG : FCD_SIZE_SHORT;
    b_ = low(size);
    // The eight spare bytes also keep the area from being empty when max is 0.
    rec_ = low(spec.max + 8);
    // The extra byte stays zero from low() and ends the name, since the copy below brings no
    // terminator.
    name_ = reinterpret_cast<char*>(low(spec.name.size() + 1));
    std::memcpy(name_, spec.name.data(), spec.name.size());
    // Has to come before the layout branches, which store kdb_ in the block. Without keys it stays
    // null, and null is what they store.
    if (!spec.keys.empty()) build_keys();
    b_[FCD_LAYOUT] = spec.long_layout ? 1 : 0;
    b_[FCD_ORGANISATION] = static_cast<unsigned char>(spec.organisation);
    b_[FCD_OPEN_MODE] = 128;
    b_[47] = spec.variable ? 1 : 0;
    b_[spec.long_layout ? 21 : 25] = 0x20;  // commit without a full sync: the tests need no fsync
    const uint32_t name_length = static_cast<uint32_t>(spec.name.size());
    if (spec.long_layout) {
      put(FCDL_NAME_LENGTH, name_length, 2);
      put(FCDL_MAX_RECORD, spec.max, 4);
      put(FCDL_MIN_RECORD, spec.min, 4);
      // Pointers are copied in the machine's own byte order, unlike the numbers, which put()
      // writes high byte first.
      void* p = rec_;
      std::memcpy(b_ + FCDL_RECORD_AREA, &p, 8);
      p = name_;
      std::memcpy(b_ + FCDL_FILE_NAME, &p, 8);
      p = kdb_;
      std::memcpy(b_ + FCDL_KEY_DEFINITION, &p, 8);
      if (spec.newer) b_[FCDL_STATUS_TYPE] = 0x80;
      else b_[FCDL_OLDER_STATUS] = 2;
    } else {
      put(FCD_NAME_LENGTH, name_length, 2);
      put(38, spec.max, 2);
      put(50, spec.min, 2);
      // The short layout has four-byte address fields, which is why everything it points to comes
      // from low(). A failed store is reported to the test, but construction goes on.
      EXPECT_TRUE(ow_addr32_put(b_ + FCD_RECORD_AREA, rec_));
      EXPECT_TRUE(ow_addr32_put(b_ + FCD_FILE_NAME, name_));
      EXPECT_TRUE(ow_addr32_put(b_ + FCD_KEY_DEFINITION, kdb_));
      if (spec.newer) b_[FCD_STATUS_TYPE] = 0x80;
      else b_[FCD_OLDER_STATUS] = 2;
    }
  }

  // Runs an operation (FA and op, or a whole two-byte code) and answers the status.
  std::string op(unsigned char code) { return run(FH_OP_STANDARD, code); }
  std::string run(unsigned char first, unsigned char second) {
    unsigned char code[2] = {first, second};
    EXTFH(code, b_);
    return status();
  }
  // The explicit length keeps a zero second byte, as in nine(0), which a plain C string would
  // lose.
  std::string status() const { return {reinterpret_cast<const char*>(b_), 2}; }

  // The record area: text at offset, the rest untouched.
  void set(const std::string& text, uint32_t at = 0) { std::memcpy(rec_ + at, text.data(), text.size()); }
  void fill(char c) { std::memset(rec_, c, spec_.max); }
  // The caller keeps from + n within the area; nothing is checked here.
  std::string record(uint32_t from, uint32_t n) const { return {reinterpret_cast<char*>(rec_) + from, n}; }
  std::string record() const { return record(0, length()); }

  // Read from the block, not from the spec, so record() follows whatever length the block holds at
  // that moment.
  uint32_t length() const { return spec_.long_layout ? get(FCDL_RECORD_LENGTH, 4) : get(FCD_RECORD_LENGTH, 2); }
  void set_length(uint32_t n) {
    if (spec_.long_layout) put(FCDL_RECORD_LENGTH, n, 4);
    else put(FCD_RECORD_LENGTH, n, 2);
  }
  uint64_t relative() const {
    // Two big-endian halves, high one first: 1 and 2 give 4294967298. The high half is widened
    // before the shift, because shifting a 32-bit value by 32 is undefined.
    return spec_.long_layout ? (uint64_t{get(FCDL_RELATIVE_RECORD, 4)} << 32 | get(FCDL_RELATIVE_RECORD + 4, 4))
                             : get(FCD_RELATIVE_RECORD, 4);
  }
  void set_relative(uint64_t n) {
    if (spec_.long_layout) {
      put(FCDL_RELATIVE_RECORD, static_cast<uint32_t>(n >> 32), 4);
      put(FCDL_RELATIVE_RECORD + 4, static_cast<uint32_t>(n), 4);
    } else {
      put(FCD_RELATIVE_RECORD, static_cast<uint32_t>(n), 4);
    }
  }
  void set_key_of_reference(int key) { put(52, static_cast<uint32_t>(key), 2); }
  int open_mode() const { return b_[FCD_OPEN_MODE]; }
  unsigned char* bytes() { return b_; }
  unsigned char* area() { return rec_; }
  const FileSpec& spec() const { return spec_; }

  // A copy of the block in low storage (the same record area, name and key definition).
  Block copy() const {
    // Needs a Block built from a spec, since a default one has no bytes to copy. The record area
    // stays shared, so a record set through one shows in the other.
    Block c = *this;
    c.b_ = low(spec_.long_layout ? FCD_SIZE_LONG : FCD_SIZE_SHORT);
    std::memcpy(c.b_, b_, spec_.long_layout ? FCD_SIZE_LONG : FCD_SIZE_SHORT);
    return c;
  }

 private:
  // Zeroed, so every field the constructor does not set reads as 0.
  static unsigned char* low(size_t size) {
    auto* p = static_cast<unsigned char*>(ow_low_alloc(size));
    std::memset(p, 0, size);
    return p;
  }
  // Fills from the last byte backwards, giving big-endian order: 300 in width 2 becomes 1, 44.
  // Higher bits that do not fit are dropped.
  void put(int at, uint32_t v, int width) {
    for (int i = width - 1; i >= 0; --i, v >>= 8) b_[at + i] = static_cast<unsigned char>(v);
  }
  uint32_t get(int at, int width) const {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | b_[at + i];
    return v;
  }
  void build_keys() {
    // The components of all keys are counted first because the definition is one allocation: the
    // header, then the key entries, then the components.
    size_t parts = 0;
    for (const KeySpec& k : spec_.keys) parts += k.parts.size();
    const size_t keys = spec_.keys.size();
    kdb_ = low(KDB_HEADER_SIZE + KDB_KEY_SIZE * keys + KDB_COMP_SIZE * parts);
    // Sets just the low byte of a big-endian count, so at most 255 keys can be expressed; the same
    // holds for the components of a key.
    kdb_[KDB_KEY_COUNT + 1] = static_cast<unsigned char>(keys);
    // Runs on across the keys, so each key's components follow those of the key before. It is an
    // offset from the start of the definition and must fit the two bytes stored below.
    size_t comp = KDB_HEADER_SIZE + KDB_KEY_SIZE * keys;
    for (size_t i = 0; i < keys; ++i) {
      unsigned char* e = kdb_ + KDB_HEADER_SIZE + KDB_KEY_SIZE * i;
      e[KDB_KEY_COMPONENTS + 1] = static_cast<unsigned char>(spec_.keys[i].parts.size());
      e[KDB_KEY_FIRST] = static_cast<unsigned char>(comp >> 8);
      e[KDB_KEY_FIRST + 1] = static_cast<unsigned char>(comp);
      // Duplicates take precedence: a first key that allows them gets 0x40, not 0x10.
      e[KDB_KEY_FLAGS] = spec_.keys[i].duplicates ? 0x40 : (i == 0 ? 0x10 : 0);
      for (auto [offset, length] : spec_.keys[i].parts) {
        unsigned char* c = kdb_ + comp;
        // High byte first again: a length of 300 is stored as 0, 0, 1, 44.
        for (int b = 0; b < 4; ++b) {
          c[KDB_COMP_OFFSET + b] = static_cast<unsigned char>(offset >> (24 - 8 * b));
          c[KDB_COMP_LENGTH + b] = static_cast<unsigned char>(length >> (24 - 8 * b));
        }
        comp += KDB_COMP_SIZE;
      }
    }
  }

  // Kept because the accessors choose field offsets and widths by its long_layout.
  FileSpec spec_;
  unsigned char* b_ = nullptr;
  unsigned char* rec_ = nullptr;
  char* name_ = nullptr;
  unsigned char* kdb_ = nullptr;
};

}  // namespace zkfhtest
