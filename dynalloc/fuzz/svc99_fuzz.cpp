// Fuzzes one SVC 99 request through the request's core. The input's first byte picks the
// addressing mode (three known ones and one unknown), its second byte items 4 (bit 0) and 5
// (bit 1); the rest is the caller's memory, copied so that it ends where its low-storage block
// ends. It begins with a word that mode X'0004' with item 4 set takes as the request-block word;
// otherwise the request block starts 4 bytes in. The converter of mode X'0004' maps a word to
// that offset (modulo the size) in the copy; the other modes' addresses stand as given. A run
// must end with word 15 of 0, 4 or 12 having sent only the module's message ids, or with
// run-time error 114, 153 or 198; anything else traps. It also traps when ERROR-COUNT, seen at
// each message, ever goes down within a request, or when a return-list entry's unit (its key,
// count, first LEN and first value) does not lie inside the caller's block.
//
// A faultless request runs through execution and the return phase: the resource manager and the
// catalog reader answer from the input's bytes (results among those execution maps, and bytes
// written into the manager's block), and the date intrinsics are faked. Every executed run must
// end with function X'0D', and no byte of the caller's memory may change but S99ERROR, S99INFO
// and the first LEN and value of the collected return units, within the LEN each had when it
// was collected.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cobmem.h"
#include "dynalloc/dywalk.h"

namespace {

constexpr size_t kPage = 4096;

struct Stop {
  int number;
};

struct Harness {
  unsigned char* block;
  size_t length;
  unsigned char* image;
  size_t size;
  DyWork* work;
  char last_count[8];  // ERROR-COUNT at the last message of this request
  const uint8_t* answers;  // the input, read in turn for the fakes' answers
  size_t answers_size, next;
  uint32_t last_function;
  bool executed;
};

uint8_t next_answer(Harness& h) {
  const uint8_t b = h.answers[h.next % h.answers_size];
  ++h.next;
  return b;
}

bool known_id(const char* id) {
  static constexpr const char* kIds[] = {
      "DYA0101", "DYA0102", "DYA0103", "DYA0104", "DYA0105", "DYA0106", "DYA0107", "DYA0108",
      "DYA0109", "DYA0110", "DYA0111", "DYA0112", "DYA0113", "DYA0114", "DYA0115", "DYA0116",
      "DYA0117", "DYA0118", "DYA0119", "DYA0120", "DYA0121", "DYA0122", "DYA0123", "DYA0124",
      "DYA0125", "DYA0126", "DYA0127", "DYA0128", "DYA0129", "DYA0132", "DYA0134", "DYA0136",
      "DYA0137", "DYA0138"};
  for (const char* known : kIds) {
    if (std::memcmp(id, known, 7) == 0) return true;
  }
  return false;
}

int32_t call(void* context, int site, int32_t count, void* const* items, const uint32_t* sizes) {
  auto* h = static_cast<Harness*>(context);
  if (std::strcmp(dy_site_program(site), "MVSCATIO") == 0) {
    static constexpr uint8_t kStatus[4] = {0, 4, 16, 8};
    const uint8_t b = next_answer(*h);
    auto* record = static_cast<unsigned char*>(items[2]);
    for (int i = 0; i < (b >> 4); ++i) record[(next_answer(*h) * 41u) % sizes[2]] = next_answer(*h);
    auto* status = static_cast<unsigned char*>(items[4]);
    std::memset(status, 0, 4);
    status[3] = kStatus[b & 3];
    return 0;
  }
  if (std::strcmp(dy_site_program(site), "DYNAMSG") == 0) {
    if (count < 3 || count > 5 || !known_id(static_cast<const char*>(items[0]))) __builtin_trap();
    // Eight decimal digits compare as text.
    if (std::memcmp(h->work->error_count.text, h->last_count, 8) < 0) __builtin_trap();
    std::memcpy(h->last_count, h->work->error_count.text, 8);
  }
  return 0;
}

// Every entry of the return-unit list is a unit of the caller's block, its first value included.
void check_return_units(const Harness& h) {
  const DyWork& w = *h.work;
  if (w.return_tu_count > kDyMaxReturnUnits) __builtin_trap();
  for (uint32_t i = 0; i < w.return_tu_count; ++i) {
    const DyReturnUnit& e = w.return_tu_addr[i];
    if (e.unit < h.block || e.unit + 6 + e.first_len > h.block + h.length) __builtin_trap();
  }
}

int32_t convert(void* context, void*, unsigned char* word) {
  auto* h = static_cast<Harness*>(context);
  uint32_t v;
  std::memcpy(&v, word, 4);
  const uint32_t native = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h->image + v % h->size));
  std::memcpy(word, &native, 4);
  return 0;
}

// The manager: a result among those execution tells apart, and some bytes of its block written.
int32_t manager(void* context, uint32_t function, unsigned char* block) {
  auto* h = static_cast<Harness*>(context);
  static constexpr int32_t kResults[8] = {0, 0, 1, 7, 10009, 10035, 10025, 10044};
  if (function == 1) h->executed = true;
  h->last_function = function;
  const uint8_t b = next_answer(*h);
  for (int i = 0; i < ((b >> 3) & 3); ++i) block[next_answer(*h) % 252] = next_answer(*h);
  return kResults[b & 7];
}

int32_t integer_of_day(void*, int32_t yyyyddd) { return yyyyddd % 1000 <= 365 ? yyyyddd : 0; }
int32_t date_of_integer(void*, int32_t day) { return day; }
bool addr32_put(void*, unsigned char* field, const void* p) { return ow_addr32_put(field, p); }

// Every byte of the caller's memory that changed is S99ERROR or S99INFO, or lies in the LEN or
// first value of a collected unit, within the LEN it had when collected.
void check_writes(const Harness& h, const std::vector<unsigned char>& before) {
  const DyWork& w = *h.work;
  for (size_t i = 0; i < h.size; ++i) {
    if (h.image[i] == before[i]) continue;
    const unsigned char* p = h.image + i;
    const auto* rb = reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(w.rb_addr));
    bool allowed = p >= rb + kRbError && p < rb + kRbTextUnits;
    for (uint32_t k = 0; k < w.return_tu_count && !allowed; ++k) {
      const DyReturnUnit& u = w.return_tu_addr[k];
      allowed = p >= u.unit + 4 && p < u.unit + 6 + u.first_len;
    }
    if (!allowed) __builtin_trap();
  }
}

[[noreturn]] void error(void*, int number) { throw Stop{number}; }

bool owns(void*, const void* p, size_t size) { return ow_low_owns(p, size); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr uint16_t kModes[4] = {kDyModeConverter, kDyModeNative, kDyModeBigEndian, 5};
  if (size < 3) return 0;
  const uint16_t mode = kModes[data[0] & 3];
  const bool switched = data[1] & 1;
  const size_t n = size - 2;
  const size_t length = (n + kPage - 1) / kPage * kPage;
  auto* block = static_cast<unsigned char*>(ow_low_alloc(length));
  if (!block) return 0;
  // The working data lies in low storage, as the module's does.
  static DyWork& work = *static_cast<DyWork*>(ow_low_alloc(sizeof(DyWork)));
  Harness h{block, length, block + length - n, n, &work, {'0', '0', '0', '0', '0', '0', '0', '0'},
            data + 2, n, 0, 0, false};
  std::memcpy(h.image, data + 2, n);
  const std::vector<unsigned char> before(h.image, h.image + n);

  // The fullword that word 1 points at, in its own low block.
  static unsigned char* cell = static_cast<unsigned char*>(ow_low_alloc(4));
  const uint32_t rb = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h.image + 4));
  std::memcpy(cell, &rb, 4);

  unsigned char regs[kDyRegsSize] = {};
  const uint32_t r1 = switched && mode == kDyModeConverter
                          ? 0
                          : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cell));
  std::memcpy(regs + kDyRegWord1, &r1, 4);
  const unsigned char mode_item[2] = {static_cast<unsigned char>(mode >> 8),
                                      static_cast<unsigned char>(mode)};
  void* converter = reinterpret_cast<void*>(&convert);
  const unsigned char option_switch[4] = {0, 0, 0, static_cast<unsigned char>(switched)};
  const uint8_t ebcdic = (data[1] >> 1) & 1, other = 0;
  const DyItems items{regs, mode_item, &converter, option_switch, &ebcdic, &other, &other};
  const DyOps ops{&h, call, convert, error, owns, integer_of_day, date_of_integer, manager,
                  addr32_put};

  try {
    dy_request(work, ops, items);
    if (mode != 5) check_return_units(h);  // another mode stops before intake empties the list
    const uint32_t word15 = (uint32_t{regs[60]} << 24) | (uint32_t{regs[61]} << 16) |
                            (uint32_t{regs[62]} << 8) | regs[63];
    if (word15 != 0 && word15 != 4 && word15 != 12) __builtin_trap();
    if (h.executed && h.last_function != 0x0D) __builtin_trap();
    if (mode != 5) check_writes(h, before);
  } catch (const Stop& stop) {
    if (stop.number != kDyErrBadAddress && stop.number != kDyErrSubscript &&
        stop.number != kDyErrNoConverter) {
      __builtin_trap();
    }
  }
  ow_low_free(block);
  return 0;
}
