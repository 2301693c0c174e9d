// The alphanumeric compares by the current locale's collation, family 77 (table in crtn77.h), for
// programs compiled to collate by locale. Each answers how the second operand collates against
// the first: -1, 0 or +1 (the C library's strcoll, reduced to its sign so that doubling it cannot
// overflow); entries answer twice that.
//
// The threshold: characters below it carry no weight in the locale (control characters, and in
// some locales spaces and punctuation), so they are left out of both operands before collating.
// It is one process-wide word, bit 31 set once computed; threads that race to compute it compute
// the same value, so a plain store suffices. Threshold 0 (a byte-wise locale such as C) keeps every
// byte, 0 included: strcoll then runs over the segments between the bytes 0.
//
// Each operand is copied (without the characters below the threshold, with a terminating 0) into a
// 256-byte buffer on the stack, or a heap block when it holds more; no block is run-time error 105.
// Each copy is sized by what it will hold: an ALL literal repeated to the item's length holds the
// item's length, a copy padded to the other side's length holds that length. No locks.
#include "rts/gencode/crtn77.h"

#include <atomic>
#include <cassert>
#include <cstring>

#include "cobgen.h"
#include "rts/core/mmkey.h"
#include "rts/core/rterror.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnbytes.h"

RT_MODULE_VERSION("crtn77");

namespace {

using Item = const unsigned char*;

constexpr uint32_t kComputed = 0x80000000u;
constexpr uint16_t kTagCollateCopy = 372;
constexpr size_t kLocalBytes = 256;
constexpr int kNoMemory = 105;

// The process's threshold, bit 31 set once computed.
std::atomic<uint32_t> g_threshold{0};

size_t key_length(const char* text) { return std::strxfrm(nullptr, text, 0); }

uint32_t compute_threshold() {
  if (key_length("\x01") != 0) return key_length("\x01") == 1 && key_length("a") == 1 ? 0 : 1;
  char run[32];
  for (int c = 0x02; c <= 0x1F; ++c) run[c - 0x02] = static_cast<char>(c);
  run[0x1F - 0x02 + 1] = 0;
  if (key_length(run) != 0) return 2;
  if (key_length(" ") != 0) return 32;
  for (int c = 0x21; c <= 0x2F; ++c) run[c - 0x21] = static_cast<char>(c);
  run[0x2F - 0x21 + 1] = 0;
  return key_length(run) != 0 ? 33 : 48;
}

// One operand's copy: at most capacity bytes and a terminating 0.
class Copy {
 public:
  explicit Copy(size_t capacity) {
    if (capacity >= kLocalBytes) {
      heap_ = static_cast<char*>(mm_alloc(capacity + 1, nullptr, nullptr, 0, kTagCollateCopy));
      if (!heap_) zKt_execerr(kNoMemory);
      data_ = heap_;
    }
#ifndef NDEBUG
    capacity_ = capacity;
#endif
  }
  ~Copy() { mm_free(heap_, nullptr, 0); }
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;

  void put(unsigned char c) {
    assert(length_ < capacity_);
    data_[length_++] = static_cast<char>(c);
  }
  // The bytes of text at or above the threshold.
  void put_kept(Item text, size_t n, uint32_t threshold) {
    for (size_t i = 0; i < n; ++i) {
      if (text[i] >= threshold) put(text[i]);
    }
  }
  // The literal repeated over n bytes, the bytes at or above the threshold.
  void put_repeated(Item literal, size_t length, size_t n, uint32_t threshold) {
    for (size_t i = 0; i < n; ++i) {
      if (literal[i % length] >= threshold) put(literal[i % length]);
    }
  }
  void pad_to(size_t n) {
    while (length_ < n) put(kSpaceAscii);
  }
  const char* text() {
    data_[length_] = 0;
    return data_;
  }
  size_t length() const { return length_; }

 private:
  char local_[kLocalBytes];
  char* heap_ = nullptr;
  char* data_ = local_;
  size_t length_ = 0;
#ifndef NDEBUG
  size_t capacity_ = 0;
#endif
};

int32_t sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// How the second copy collates against the first. Below threshold 1 the copies may hold bytes 0:
// each segment up to a 0 is collated in turn, the 0 bytes both hold at the same place skipped; a
// copy whose bytes end where the other's go on collates first.
int32_t collate(Copy& second, Copy& first, uint32_t threshold) {
  const char* p = second.text();
  const char* q = first.text();
  if (threshold != 0) return sign(std::strcoll(p, q));
  const char* p_end = p + second.length();
  const char* q_end = q + first.length();
  for (;;) {
    const int c = std::strcoll(p, q);
    if (c != 0) return sign(c);
    p += std::strlen(p);
    q += std::strlen(q);
    const bool p_more = p < p_end, q_more = q < q_end;
    if (!p_more || !q_more) return p_more == q_more ? 0 : (p_more ? 1 : -1);
    while (p < p_end && q < q_end && *p == 0 && *q == 0) {
      ++p;
      ++q;
    }
  }
}

// The length of an item without its trailing spaces and characters below the threshold.
size_t stripped(Item item, size_t n, uint32_t threshold) {
  while (n > 0 && (item[n - 1] == kSpaceAscii || item[n - 1] < threshold)) --n;
  return n;
}

// Item against item. At threshold 0 the shorter copy is padded with spaces to the longer's length.
int32_t items(Item a1, Item a2, int32_t l1, int32_t l2) {
  const uint32_t threshold = crtn_collation_threshold();
  const size_t n1 = stripped(a1, crtn_length(l1), threshold);
  const size_t n2 = stripped(a2, crtn_length(l2), threshold);
  const size_t longer = n1 > n2 ? n1 : n2;
  Copy first(threshold == 0 ? longer : n1), second(threshold == 0 ? longer : n2);
  first.put_kept(a1, n1, threshold);
  second.put_kept(a2, n2, threshold);
  if (threshold == 0) {
    first.pad_to(longer);
    second.pad_to(longer);
  }
  return collate(second, first, threshold);
}

// The item at A2 against the ALL literal at A1 repeated to the item's length (a literal of one
// space is the figurative SPACES). An empty literal is taken as empty text.
int32_t literal_to_item(Item a1, Item a2, int32_t l1, int32_t l2) {
  const uint32_t threshold = crtn_collation_threshold();
  const size_t length = crtn_length(l1), n = crtn_length(l2);
  Copy literal(length == 0 ? 0 : n), item(n);
  if (length != 0) literal.put_repeated(a1, length, n, threshold);
  item.put_kept(a2, n, threshold);
  return collate(item, literal, threshold);
}

// The ALL literal at A2 against the item at A1: the same compare, operands exchanged, negated.
int32_t item_to_literal(Item a1, Item a2, int32_t l1, int32_t l2) {
  return -literal_to_item(a2, a1, l2, l1);
}

}  // namespace

int32_t crtn_locale_compare(const unsigned char* first, const unsigned char* second,
                            int32_t first_length, int32_t second_length) {
  return items(first, second, first_length, second_length);
}

uint32_t crtn_collation_threshold() {
  const uint32_t word = g_threshold.load(std::memory_order_acquire);
  if (word & kComputed) return word & ~kComputed;
  const uint32_t threshold = compute_threshold();
  g_threshold.store(threshold | kComputed, std::memory_order_release);
  return threshold;
}

#define CRTN77_ENTRY(n, compare)                                                                 \
  extern "C" ZK_API int32_t _zK##n(Item a1, Item a2, int32_t l1, int32_t l2) {                   \
    return 2 * compare(a1, a2, l1, l2);                                                          \
  }
#define CRTN77_TWIN(n, compare)                                                                  \
  extern "C" ZK_API int32_t _tMc##n(Item a1, Item a2, int32_t l1, int32_t l2) {                  \
    return compare(a1, a2, l1, l2);                                                              \
  }

CRTN77_ROWS(CRTN77_ENTRY, CRTN_ROW_NONE, CRTN77_TWIN)
