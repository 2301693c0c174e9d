// Builds SVC 99 requests in low storage as an application does: the fullword word 1 points at,
// the request block, the pointer list and the text units all come from ow_low_alloc; the
// register area and the other items lie anywhere. Shared by the core tests and the module's.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "cobmem.h"
#include "dynalloc/dywalk.h"

namespace dytest {

// The tests' mode X'0004': the caller's form of an address is the native address plus this,
// big-endian (so the end bit is the high-order bit, as in the caller's words).
inline constexpr uint32_t kCallerBias = 0x100;

inline void put_be(unsigned char* at, uint32_t v) {
  at[0] = static_cast<unsigned char>(v >> 24);
  at[1] = static_cast<unsigned char>(v >> 16);
  at[2] = static_cast<unsigned char>(v >> 8);
  at[3] = static_cast<unsigned char>(v);
}
inline uint32_t get_be(const unsigned char* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

// The tests' converter: the caller's form in place becomes the native address.
inline uint32_t convert_word(unsigned char* word) {
  const uint32_t caller = get_be(word);
  const uint32_t native = caller - kCallerBias;
  std::memcpy(word, &native, 4);
  return caller;
}

inline uint32_t addr32(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// One low-storage arena; everything a request holds is carved from it.
class Arena {
 public:
  explicit Arena(size_t size = 1 << 20) : size_(size) {
    base_ = static_cast<unsigned char*>(ow_low_alloc(size));
  }
  ~Arena() { ow_low_free(base_); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  unsigned char* take(size_t n) {
    unsigned char* p = base_ + used_;
    used_ += (n + 7) & ~size_t{7};
    return p;
  }
  unsigned char* base() const { return base_; }
  size_t size() const { return size_; }

 private:
  unsigned char* base_;
  size_t size_;
  size_t used_ = 0;
};

struct Value {
  std::string bytes;
  int length = -1;  // the LEN field, when it is not the size of bytes
};

inline std::vector<unsigned char> unit_bytes(uint16_t key, uint16_t count,
                                             std::initializer_list<Value> values) {
  std::vector<unsigned char> u = {static_cast<unsigned char>(key >> 8),
                                  static_cast<unsigned char>(key),
                                  static_cast<unsigned char>(count >> 8),
                                  static_cast<unsigned char>(count)};
  for (const Value& v : values) {
    const int len = v.length >= 0 ? v.length : static_cast<int>(v.bytes.size());
    u.push_back(static_cast<unsigned char>(len >> 8));
    u.push_back(static_cast<unsigned char>(len));
    u.insert(u.end(), v.bytes.begin(), v.bytes.end());
  }
  return u;
}

// A request being built: block, list and units in the arena, in the words of one mode.
class Request {
 public:
  Request(Arena& arena, uint16_t mode, uint8_t verb = 1) : arena_(arena), mode_(mode) {
    block_ = arena.take(32);
    block_[kRbLength] = 20;
    block_[kRbVerb] = verb;
    rb_word_ = arena.take(4);
    std::memset(regs, 0, sizeof regs);
    put_native(rb_word_, addr32(block_));  // the request-block word is native in every mode
    put_native(regs + kDyRegWord1, addr32(rb_word_));
    item_mode[0] = static_cast<unsigned char>(mode >> 8);
    item_mode[1] = static_cast<unsigned char>(mode);
  }

  // Item 4 non-zero: in mode X'0004' the register word and the request-block word are then in
  // the caller's form too.
  void switch_on() {
    option_switch[3] = 1;
    if (mode_ != kDyModeConverter) return;
    put_be(rb_word_, addr32(block_) + kCallerBias);
    put_be(regs + kDyRegWord1, addr32(rb_word_) + kCallerBias);
  }

  // The 4-byte word of an address in this mode's form.
  void put_word(unsigned char* at, uint32_t address) const {
    if (mode_ == kDyModeBigEndian) {
      put_be(at, address);
    } else if (mode_ == kDyModeConverter && address) {
      put_be(at, address + kCallerBias);
    } else {
      std::memcpy(at, &address, 4);
    }
  }

  uint32_t unit(uint16_t key, uint16_t count, std::initializer_list<Value> values) {
    return raw(unit_bytes(key, count, values));
  }
  uint32_t raw(const std::vector<unsigned char>& bytes) {
    unsigned char* p = arena_.take(bytes.size());
    std::memcpy(p, bytes.data(), bytes.size());
    return addr32(p);
  }

  // An entry of the list: a unit address in the mode's form, the end bit set when last.
  struct Entry {
    uint32_t address;
    bool last = false;
  };
  // A list entry given byte for byte, as stored.
  struct Stored {
    unsigned char bytes[4];
  };
  void entries(std::initializer_list<Entry> list, bool terminate = false) {
    std::vector<Stored> stored;
    for (const Entry& e : list) {
      Stored s{};
      put_word(s.bytes, e.address);
      if (e.last) s.bytes[0] |= 0x80;
      stored.push_back(s);
    }
    if (terminate) stored.push_back(Stored{{0x80, 0, 0, 0}});
    stored_entries(stored);
  }
  void stored_entries(const std::vector<Stored>& stored) {
    list_ = arena_.take(4 * stored.size() + 4);
    for (size_t i = 0; i < stored.size(); ++i) std::memcpy(list_ + 4 * i, stored[i].bytes, 4);
    put_word(block_ + kRbTextUnits, addr32(list_));
  }
  // The extended form with its end marker, as stored.
  void extended(const unsigned char mark[4]) {
    block_[kRbLength] = kRbExtendedForm;
    std::memcpy(block_ + kRbEndMark, mark, 4);
  }

  uint32_t word15() const { return get_be(regs + kDyRegWord15); }
  uint16_t s99error() const { return static_cast<uint16_t>(block_[4] << 8 | block_[5]); }
  unsigned char* block() const { return block_; }
  unsigned char* list() const { return list_; }
  unsigned char* rb_word() const { return rb_word_; }

  DyItems items() {
    return DyItems{regs, item_mode, &converter, option_switch, &ebcdic, &second, &third};
  }
  static void put_native(unsigned char* at, uint32_t v) { std::memcpy(at, &v, 4); }

  void* const* argv() {
    argv_[0] = regs;
    argv_[1] = item_mode;
    argv_[2] = &converter;
    argv_[3] = option_switch;
    argv_[4] = &ebcdic;
    argv_[5] = &second;
    argv_[6] = &third;
    return argv_;
  }

  unsigned char regs[kDyRegsSize];
  unsigned char item_mode[2];
  void* converter = nullptr;
  unsigned char option_switch[4] = {};
  uint8_t ebcdic = 0, second = 0, third = 0;

 private:
  Arena& arena_;
  uint16_t mode_;
  unsigned char* block_;
  unsigned char* rb_word_;
  unsigned char* list_ = nullptr;
  void* argv_[7];
};

}  // namespace dytest
