// Initial-data expansion. See xeddexp.h.
//
// Owns nothing beyond one expansion's state on the stack: the image cursor, the output position,
// the image flags, the pending reverse and conversion, and at most 20 open repeat groups. The
// output position is kept as an integer and becomes a pointer only after the bytes it would
// address have been checked to lie inside [low, high); the exported entry checks against the
// whole address space, so only arithmetic overflow is refused there. Takes no locks.
#include "rts/loader/xeddexp.h"

#include <cstddef>
#include <cstring>

#include "cobgen.h"
#include "rts/core/rterror.h"

RT_MODULE_VERSION("xeddexp");

namespace {

constexpr unsigned char kOpSetPosition = 0x80;
constexpr unsigned char kOpAdvance = 0x81;
constexpr unsigned char kOpFill = 0x82;
constexpr unsigned char kOpPattern = 0x83;
constexpr unsigned char kOpReverse = 0x84;
constexpr unsigned char kOpGroupOpen = 0x85;
constexpr unsigned char kOpGroupClose = 0x86;
constexpr unsigned char kOpEnd = 0x87;
constexpr unsigned char kOpHeader = 0x88;
constexpr unsigned char kOpConvert = 0x89;

constexpr unsigned char kFlagExplicitNumbers = 0x80;
constexpr unsigned char kFlagNationalBigEndian = 0x40;

constexpr int kNoConversion = -1;
constexpr int kConvertAlphanumeric = 0;  // one byte to one UTF-16 unit
constexpr int kConvertNational = 1;      // big-endian UTF-16 to the program's byte order

constexpr int kMaxGroups = 20;
constexpr size_t kMaxLiteral = 0x80;

struct Group {
  uint32_t count;
  uintptr_t start;
};

struct Expansion {
  const unsigned char* in;
  uintptr_t pos;
  uintptr_t low;
  uintptr_t high;
  unsigned char flags = 0;
  bool reverse = false;
  int mode = kNoConversion;
  int depth = 0;
  Group groups[kMaxGroups] = {};
};

uint32_t read_number(Expansion& x) {
  const unsigned char* p = x.in;
  uint32_t v;
  if (x.flags & kFlagExplicitNumbers) {
    size_t n = (p[0] & 0x7Fu) + 1u;
    v = 0;
    // Shifting through 32 bits keeps only the last four value bytes.
    for (size_t i = 1; i <= n; ++i) v = v << 8 | p[i];
    x.in = p + 1 + n;
    return v;
  }
  uint32_t b = p[0];
  if (b < 0x80) {
    v = b;
    x.in = p + 1;
  } else if (b < 0xC0) {
    v = (b & 0x3Fu) << 8 | p[1];
    x.in = p + 2;
  } else if (b < 0xE0) {
    v = (b & 0x1Fu) << 16 | uint32_t{p[1]} << 8 | p[2];
    x.in = p + 3;
  } else {
    // 0xF0-0xFF keep the whole byte as the top byte.
    uint32_t top = b < 0xF0 ? (b & 0x0Fu) : b;
    v = top << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    x.in = p + 4;
  }
  return v;
}

// Whether length bytes at at lie inside [low, high).
bool inside(const Expansion& x, uintptr_t at, size_t length) {
  return at >= x.low && at <= x.high && length <= x.high - at;
}

unsigned char* out(uintptr_t at) { return reinterpret_cast<unsigned char*>(at); }

// Byte j of the converted form of the source bytes src under mode.
unsigned char converted(const Expansion& x, int mode, const unsigned char* src, size_t j) {
  bool big = x.flags & kFlagNationalBigEndian;
  switch (mode) {
    case kConvertAlphanumeric:
      // Each byte is the UTF-16 unit of the same value.
      return ((j & 1) == (big ? 1u : 0u)) ? src[j >> 1] : 0;
    case kConvertNational:
      return big ? src[j] : src[j ^ 1];
    default:
      return src[j];
  }
}

// The converted length of src_length source bytes, or false when they cannot be converted.
bool converted_length(int mode, size_t src_length, size_t* length) {
  switch (mode) {
    case kConvertAlphanumeric:
      *length = 2 * src_length;
      return true;
    case kConvertNational:
      // National data is whole 16-bit units.
      *length = src_length;
      return src_length % 2 == 0;
    default:
      *length = src_length;
      return true;
  }
}

// A literal of length bytes from the image, converted and reversed as pending.
bool literal(Expansion& x, size_t length) {
  const unsigned char* src = x.in;
  x.in += length;
  int mode = x.mode;
  bool reverse = x.reverse;
  x.mode = kNoConversion;
  x.reverse = false;
  size_t n;
  if (!converted_length(mode, length, &n) || !inside(x, x.pos, n)) return false;
  unsigned char buffer[2 * kMaxLiteral];
  for (size_t j = 0; j < n; ++j) buffer[j] = converted(x, mode, src, j);
  unsigned char* dst = out(x.pos);
  for (size_t j = 0; j < n; ++j) dst[j] = buffer[reverse ? n - 1 - j : j];
  x.pos += n;
  return true;
}

// Fills length bytes with the converted src repeated; the last repetition is cut short.
bool repeat(Expansion& x, size_t length, const unsigned char* src, size_t src_length) {
  int mode = x.mode;
  x.mode = kNoConversion;
  size_t period;
  if (!converted_length(mode, src_length, &period) || !inside(x, x.pos, length)) return false;
  unsigned char* dst = out(x.pos);
  size_t done = length < period ? length : period;
  for (size_t j = 0; j < done; ++j) dst[j] = converted(x, mode, src, j);
  // Doubling from the written start keeps every copy aligned to the period.
  while (done < length) {
    size_t chunk = done < length - done ? done : length - done;
    std::memcpy(dst + done, dst, chunk);
    done += chunk;
  }
  x.pos += length;
  return true;
}

// Appends the bytes written since the innermost group opened count more times.
bool close_group(Expansion& x) {
  if (x.depth == 0) return false;
  const Group& g = x.groups[--x.depth];
  // A position moved back before the group start leaves no bytes to repeat.
  if (g.count == 0 || x.pos <= g.start) return true;
  size_t length = x.pos - g.start;
  if (!inside(x, g.start, length) || !inside(x, x.pos, 0)) return false;
  if ((x.high - x.pos) / length < g.count) return false;
  for (uint32_t i = 0; i < g.count; ++i) {
    std::memcpy(out(x.pos), out(g.start), length);
    x.pos += length;
  }
  return true;
}

// Performs one opcode; answers kDdEnd after the end opcode, kDdMalformed on refusal, else 0.
int step(Expansion& x, unsigned char op, uintptr_t base) {
  if (op < 0x80) return literal(x, size_t{op} + 1) ? 0 : kDdMalformed;
  switch (op) {
    case kOpSetPosition: {
      uint32_t n = read_number(x);
      if (base > UINTPTR_MAX - n) return kDdMalformed;
      x.pos = base + n;
      return 0;
    }
    case kOpAdvance: {
      uint32_t n = read_number(x);
      if (x.pos > UINTPTR_MAX - n) return kDdMalformed;
      x.pos += n;
      return 0;
    }
    case kOpFill: {
      uint32_t n = read_number(x);
      const unsigned char* fill = x.in++;
      return repeat(x, n, fill, 1) ? 0 : kDdMalformed;
    }
    case kOpPattern: {
      uint32_t n = read_number(x);
      size_t m = size_t{read_number(x)} + 1;
      const unsigned char* pattern = x.in;
      x.in += m;
      return repeat(x, n, pattern, m) ? 0 : kDdMalformed;
    }
    case kOpReverse:
      x.reverse = true;
      return 0;
    case kOpGroupOpen: {
      uint32_t k = read_number(x);
      if (x.depth == kMaxGroups) return kDdMalformed;
      x.groups[x.depth++] = {k, x.pos};
      return 0;
    }
    case kOpGroupClose:
      return close_group(x) ? 0 : kDdMalformed;
    case kOpEnd:
      return kDdEnd;
    case kOpConvert: {
      int mode = *x.in++;
      if (mode != kConvertAlphanumeric && mode != kConvertNational) return kDdMalformed;
      x.mode = mode;
      return 0;
    }
    default:  // 0x88 past the first byte, 0x8A-0xFF
      return kDdMalformed;
  }
}

}  // namespace

// The mask 0x8F applies to the image's first byte only: a first byte with bit 0x80 set loses
// bits 0x70 before it is taken as the header or the first opcode. Every later opcode byte,
// including the one after the header's flags byte, is read as it stands, so 0x8A-0xFF there
// are malformed.
int xe_ddexpand_check(unsigned char* base, const unsigned char* image, unsigned char* low,
                      unsigned char* high) {
  if (!image) return kDdNoImage;
  uintptr_t origin = reinterpret_cast<uintptr_t>(base);
  Expansion x{image, origin, reinterpret_cast<uintptr_t>(low), reinterpret_cast<uintptr_t>(high)};
  unsigned char op = *x.in++;
  if (op & 0x80) op &= 0x8F;
  if (op == kOpHeader) {
    x.flags = *x.in++;
    op = *x.in++;
  }
  for (;;) {
    int status = step(x, op, origin);
    if (status) return status;
    op = *x.in++;
  }
}

int xe_ddexpand_bounded(unsigned char* base, const unsigned char* image, unsigned char* low,
                        unsigned char* high) {
  int status = xe_ddexpand_check(base, image, low, high);
  if (status == kDdMalformed) zKt_execerr(kDdMalformed);
  return status;
}

extern "C" ZK_API int _zKddexpand(unsigned char* base, const unsigned char* image) {
  return xe_ddexpand_bounded(base, image, nullptr, reinterpret_cast<unsigned char*>(UINTPTR_MAX));
}
