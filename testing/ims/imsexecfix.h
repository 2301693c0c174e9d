// Fixtures of the IMS test kit for the EXEC DLI run time, the entry driver, the database I/O and
// data capture: a DBD's capture definitions and segment tree (which ACBTABLE answers to "GDCX"
// and DBX42L3P to "DCXRDIRP", imsexec.h), I/O areas of change notices, the blocks an exit gets,
// the EXEC DLI blocks and file control blocks with what they address, all in low storage where a
// 4-byte field holds their address. Blocks a fixture makes live until the fixture goes.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "cobextfh.h"
#include "cobmem.h"
#include "imsexec.h"
#include "imsscript.h"

namespace imstest {

// Low-storage blocks freed together.
class LowBlocks {
 public:
  LowBlocks() = default;
  LowBlocks(const LowBlocks&) = delete;
  LowBlocks& operator=(const LowBlocks&) = delete;
  ~LowBlocks() {
    for (void* b : blocks_) ow_low_free(b);
  }
  // A zero-filled block of n bytes, holding bytes from its start.
  unsigned char* make(size_t n, const std::string& bytes = std::string()) {
    auto* b = static_cast<unsigned char*>(ow_low_alloc(n ? n : 1));
    std::memset(b, 0, n);
    std::memcpy(b, bytes.data(), bytes.size() < n ? bytes.size() : n);
    blocks_.push_back(b);
    return b;
  }

 private:
  std::vector<void*> blocks_;
};

inline std::string be16s(uint16_t v) {
  unsigned char b[2];
  imsexec::put_be16(b, v);
  return std::string(reinterpret_cast<char*>(b), 2);
}
inline std::string native16s(uint16_t v) { return std::string(reinterpret_cast<char*>(&v), 2); }
inline std::string padded(const std::string& s, size_t n, char fill = ' ') {
  std::string out = s.substr(0, n);
  out.resize(n, fill);
  return out;
}

// One DBD's capture definitions in the wire formats ACBTABLE answers, and its segment tree.
class DbdFixture {
 public:
  struct Segment {
    const char* name;
    uint16_t key_length;
    uint16_t level;
    uint16_t parent;          // segment number, 0 for the root
    uint16_t data_length;
    uint16_t options = 0;     // capture options
    uint16_t variable = 0;    // above 0: the data begins with its 2-byte big-endian length
    uint16_t capture = 1;     // 0: no exit defined for the segment
    uint16_t xsdb_value = 0;  // handed to the exits in the XSDB
  };
  struct SegmentExit {
    uint16_t segment;
    uint16_t options;
    uint16_t exit;  // 1-based index into the exit table
  };

  // slots: the key-slot size of levels 1, 2, ...
  DbdFixture(const char* dbd, std::vector<uint16_t> slots, std::string database_data = "")
      : dbd_(padded(dbd, 8)), slots_(std::move(slots)), data_(std::move(database_data)) {}

  uint16_t add(const Segment& s) {
    segments_.push_back(s);
    return static_cast<uint16_t>(segments_.size());
  }
  void add_exit(const SegmentExit& e) { exits_.push_back(e); }

  const std::string& dbd() const { return dbd_; }

  // The path-area length p: a header and a key slot for every level.
  uint16_t path_length() const {
    uint16_t p = 0;
    for (uint16_t s : slots_) p += 2 + s;
    return p;
  }

  std::string segment_table() const {
    std::string t(imsexec::kSegEntries + imsexec::kSegEntrySize * segments_.size(), '\0');
    put16(t, 0, static_cast<uint16_t>(segments_.size()));
    put16(t, imsexec::kSegPathLength, path_length());
    t.replace(4, 2, be16s(static_cast<uint16_t>(data_.size())));
    t.replace(6, data_.size(), data_);
    for (size_t l = 0; l < slots_.size(); ++l) put16(t, imsexec::kSegKeySlots + 2 * l, slots_[l]);
    for (size_t s = 0; s < segments_.size(); ++s) {
      const Segment& g = segments_[s];
      const size_t at = imsexec::kSegEntries + imsexec::kSegEntrySize * s;
      t.replace(at, 8, padded(g.name, 8));
      const uint16_t fields[] = {g.key_length, g.level,  g.variable,   g.data_length,
                                 g.capture,    g.parent, g.xsdb_value, g.options};
      for (size_t f = 0; f < 8; ++f) put16(t, at + 8 + 2 * f, fields[f]);
    }
    return t;
  }

  std::string segment_exit_table() const {
    std::string t = native16s(static_cast<uint16_t>(exits_.size()));
    for (const SegmentExit& e : exits_) {
      t += native16s(e.segment) + native16s(e.options) + native16s(e.exit);
    }
    return t;
  }

  // Hands the definitions to ACBTABLE (and through them the key slots to DBX42L3P).
  void install() const {
    const std::string seg = segment_table(), sx = segment_exit_table();
    ims_setting_put("ACBTABLE", imsexec::dbd_key("GDCX SEG", dbd_.data()).c_str(), seg.data(),
                    seg.size());
    ims_setting_put("ACBTABLE", imsexec::dbd_key("GDCX SX", dbd_.data()).c_str(), sx.data(),
                    sx.size());
  }

  // A path area of p bytes: for each level from 1 the 2-byte header (segment number in its
  // second byte) and the key, padded with binary zeros to the level's key slot.
  std::string path(std::initializer_list<std::pair<uint16_t, std::string>> levels) const {
    std::string p;
    size_t level = 0;
    for (const auto& [segment, key] : levels) {
      p += std::string(1, '\0') + static_cast<char>(segment);
      p += padded(key, slots_.at(level++), '\0');
    }
    return padded(p, path_length(), '\0');
  }

  // The bytes of an I/O area: the path area, 8 bytes, the segment data.
  static std::string io_bytes(const std::string& path, const std::string& data) {
    return path + std::string(8, '\0') + data;
  }

  // Makes the parent of level j of path, which DBX42L3P answers to "DCXRDIRP", the I/O area of
  // parent_path and parent_data.
  void parent(const std::string& path, int j, const std::string& parent_path,
              const std::string& parent_data) const {
    size_t n = 0;
    for (int l = 0; l < j; ++l) n += 2 + slots_.at(l);
    const std::string io = io_bytes(parent_path, parent_data);
    ims_setting_put("DBX42L3P", imsexec::parent_key(dbd_.data(), path.data(), n).c_str(), io.data(),
                    io.size());
  }

 private:
  static void put16(std::string& t, size_t at, uint16_t v) { t.replace(at, 2, native16s(v)); }

  std::string dbd_;
  std::vector<uint16_t> slots_;
  std::string data_;
  std::vector<Segment> segments_;
  std::vector<SegmentExit> exits_;
};

// The exit table's names, in exit-number order, as ACBTABLE answers them to "GDCX".
inline void install_exit_names(std::initializer_list<const char*> names) {
  std::string all;
  for (const char* n : names) all += padded(n, 8);
  ims_setting_put("ACBTABLE", "GDCX EXIT", all.data(), all.size());
}

// The mapped form of a low-storage address as the kit's ZKPM gives it with mapping on.
inline uint32_t mapped(const void* native) {
  unsigned char cell[4];
  ow_addr32_put(cell, native);
  uint32_t v;
  std::memcpy(&v, cell, 4);
  return v | 0x80000000u;
}

// An XPCB (124 bytes, big-endian) for an exit: eye-catchers, exit, DBD and segment names and
// function; the address fields are the test's to fill (mapped or native).
inline std::string xpcb(const char* exit, const char* dbd, const char* segment,
                        const char* function) {
  std::string x(124, '\0');
  x.replace(0, 8, "XPCBV1R1");
  x.replace(8, 8, padded(exit, 8));
  x.replace(20, 8, padded(dbd, 8));
  x.replace(32, 8, padded(segment, 8));
  x.replace(40, 4, padded(function, 4));
  return x;
}
inline void put_address(unsigned char* field, uint32_t address) { imsexec::put_be32(field, address); }

// EXEC-DLI-BLOCK (big-endian fields): version, DL/I parameter count, command code, PCB number,
// length, and the PSB name or checkpoint id at 20.
inline std::string exec_dli_block(uint16_t version, uint32_t count, const char* code,
                                  uint16_t pcb, uint16_t length, const std::string& name = "") {
  std::string b(40, '\0');
  b.replace(0, 2, be16s(version));
  unsigned char c[4];
  imsexec::put_be32(c, count);
  b.replace(2, 4, std::string(reinterpret_cast<char*>(c), 4));
  b.replace(6, 4, padded(code, 4));
  b.replace(10, 2, be16s(pcb));
  b.replace(12, 2, be16s(length));
  b.replace(20, 8, padded(name, 8));
  b.replace(28, 4, "    ");
  return b;
}

// A DIB of the widest version (34 bytes), spaces; a UIB of 32 bytes with its two response bytes.
inline std::string dib() { return std::string(34, ' '); }
inline unsigned char* uib(LowBlocks& low, unsigned char function, unsigned char dli) {
  unsigned char* u = low.make(32);
  u[4] = function;
  u[5] = dli;
  return u;
}

// A file control block of the short layout (4-byte address fields into low storage) or the
// long one (8-byte pointers), with its file name, record area and key definition block.
struct FileBlock {
  unsigned char* block;
  unsigned char* name;
  unsigned char* record;
  unsigned char* keys;
};
inline FileBlock file_block(LowBlocks& low, bool long_layout, const std::string& file_name,
                            uint32_t record_length, const std::string& key_definition = "") {
  FileBlock f{};
  f.block = low.make(long_layout ? FCD_SIZE_LONG : FCD_SIZE_SHORT);
  f.name = low.make(file_name.size(), file_name);
  f.record = low.make(record_length);
  f.keys = key_definition.empty() ? nullptr : low.make(key_definition.size(), key_definition);
  std::memcpy(f.block + FCD_STATUS, "00", 2);
  f.block[FCD_LAYOUT] = long_layout ? 1 : 0;
  imsexec::put_be16(f.block + (long_layout ? FCDL_NAME_LENGTH : FCD_NAME_LENGTH),
                    static_cast<uint16_t>(file_name.size()));
  if (long_layout) {
    imsexec::put_be32(f.block + FCDL_RECORD_LENGTH, record_length);
    std::memcpy(f.block + FCDL_FILE_NAME, &f.name, 8);
    std::memcpy(f.block + FCDL_RECORD_AREA, &f.record, 8);
    if (f.keys) std::memcpy(f.block + FCDL_KEY_DEFINITION, &f.keys, 8);
  } else {
    imsexec::put_be16(f.block + FCD_RECORD_LENGTH, static_cast<uint16_t>(record_length));
    ow_addr32_put(f.block + FCD_FILE_NAME, f.name);
    ow_addr32_put(f.block + FCD_RECORD_AREA, f.record);
    if (f.keys) ow_addr32_put(f.block + FCD_KEY_DEFINITION, f.keys);
  }
  return f;
}

}  // namespace imstest
