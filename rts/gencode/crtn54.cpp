// Family 54 (table in crtn54.h): packed-decimal items with and without a sign nibble to and from
// a 32-bit integer. Reading takes each byte through the packed-byte table; writing takes the
// value apart two digits at a time (crtnint32.h). No state, no locks.
#include "rts/gencode/crtn54.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnint32.h"

RT_MODULE_VERSION("crtn54");

namespace {

inline int32_t read_SIGNED(const unsigned char* end, int32_t bytes) {
  return crtn_packed_to_int32(end, bytes);
}
inline int32_t read_DIGITS(const unsigned char* end, int32_t bytes) {
  return crtn_packed_digits_to_int32(end, bytes);
}
inline int32_t write_SIGNED(unsigned char* end, int32_t digits, uint32_t value) {
  return crtn_int32_to_packed(end, digits, value, true);
}
inline int32_t write_UNSIGNED(unsigned char* end, int32_t digits, uint32_t value) {
  return crtn_int32_to_packed(end, digits, value, false);
}
// (digits + 1) / 2 bytes, the first holding only a low digit when digits is odd.
inline void write_DIGITS(unsigned char* end, int32_t digits, uint32_t value) {
  crtn_pack_pairs(end, digits, value);
}

#define CRTN54_WORKER_TO_INT(n, form)                                                            \
  inline int32_t w##n(const unsigned char* end, int32_t bytes) { return read_##form(end, bytes); }
#define CRTN54_WORKER_TO_PACKED(n, form)                                                         \
  inline int32_t w##n(unsigned char* end, int32_t digits, int32_t value) {                       \
    return write_##form(end, digits, static_cast<uint32_t>(value));                              \
  }
#define CRTN54_WORKER_TO_DIGITS(n, form)                                                         \
  inline void w##n(unsigned char* end, int32_t digits, int32_t value) {                          \
    write_##form(end, digits, static_cast<uint32_t>(value));                                     \
  }
#define CRTN54_WORKER(n, shape, form) CRTN54_WORKER_##shape(n, form)
#define CRTN54_NONE(...)
CRTN54_ROWS(CRTN54_WORKER, CRTN54_NONE, CRTN54_NONE)

}  // namespace

#define CRTN54_ENTRY_TO_INT(n)                                                                   \
  extern "C" ZK_API int32_t _zK##n(const unsigned char* end, int32_t bytes) {                    \
    return w##n(end, bytes);                                                                     \
  }
#define CRTN54_ENTRY_TO_PACKED(n)                                                                \
  extern "C" ZK_API int32_t _zK##n(unsigned char* end, int32_t digits, int32_t value) {          \
    return w##n(end, digits, value);                                                             \
  }
#define CRTN54_ENTRY_TO_DIGITS(n)                                                                \
  extern "C" ZK_API void _zK##n(unsigned char* end, int32_t digits, int32_t value) {             \
    w##n(end, digits, value);                                                                    \
  }
#define CRTN54_ENTRY(n, shape, form) CRTN54_ENTRY_##shape(n)

CRTN54_ROWS(CRTN54_ENTRY, CRTN54_NONE, CRTN54_NONE)
