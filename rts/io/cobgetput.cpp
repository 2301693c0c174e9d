// COBOL binary items for callers in other languages (declarations: cobgetput.h). Every item is
// read and written bytewise, so an item may lie at any address. Owns no state.
#include <cstring>

#include "cobgetput.h"
#include "rts/core/rtexport.h"

// Converts between integers or pointers of the host and the bytes of a COBOL item, one get and one
// put routine for each shape. COMP-X items go through the big-endian loops, most significant byte
// first. COMP-5 items of a fixed size and pointers are copied in the host's own byte order, while
// those with a length argument go through the little-endian loops, so the two COMP-5 families
// agree on a little-endian host. Nothing here reports an error: a value too wide for its item
// loses its high-order bytes, and the caller vouches for the item's size.
RT_MODULE_VERSION("cobgetput");

namespace {

const uint8_t* bytes(const void* item) { return static_cast<const uint8_t*>(item); }
uint8_t* bytes(void* item) { return static_cast<uint8_t*>(item); }

// Only the low 8 bits of a length count.
unsigned length_of(int length) { return static_cast<unsigned>(length) & 0xFF; }

// Bytes 01 02 give 0x01 and then 0x0102. With n 0 nothing is read and the result is 0; callers
// keep n to 8 or less, as a ninth byte would push the first one out of v.
uint64_t read_be(const uint8_t* p, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

uint64_t read_le(const uint8_t* p, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = n; i > 0; --i) v = v << 8 | p[i - 1];
  return v;
}

// Fills from the last byte backwards while v shifts down, so what does not fit is dropped: 0x12345
// in two bytes is stored as 23 45.
void write_be(uint8_t* p, unsigned n, uint64_t v) {
  for (unsigned i = n; i > 0; --i, v >>= 8) p[i - 1] = static_cast<uint8_t>(v);
}

void write_le(uint8_t* p, unsigned n, uint64_t v) {
  for (unsigned i = 0; i < n; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// The copy through memcpy lets the item lie unaligned, where a cast pointer could not be
// dereferenced portably.
template <typename T>
T native(const void* item) {
  T v;
  std::memcpy(&v, item, sizeof v);
  return v;
}

template <typename T>
void store_native(void* item, T v) {
  std::memcpy(item, &v, sizeof v);
}

// A COMP-5 item of n bytes, the bytes beyond the eighth set to fill.
void write_comp5(void* item, int length, uint64_t value, uint8_t fill) {
  // For n up to 8 the fill covers no bytes; for 10, value bytes go to 0-7 and fill to 8-9.
  const unsigned n = length_of(length);
  const unsigned low = n < 8 ? n : 8;
  write_le(bytes(item), low, value);
  std::memset(bytes(item) + low, fill, n - low);
}

}  // namespace

uint8_t cobget_x1_compx(const void* item) { return bytes(item)[0]; }
uint8_t cobget_x1_comp5(const void* item) { return bytes(item)[0]; }
int8_t cobget_sx1_comp5(const void* item) { return static_cast<int8_t>(bytes(item)[0]); }
uint16_t cobget_x2_compx(const void* item) { return static_cast<uint16_t>(read_be(bytes(item), 2)); }
uint32_t cobget_x4_compx(const void* item) { return static_cast<uint32_t>(read_be(bytes(item), 4)); }
uint64_t cobget_x8_compx(const void* item) { return read_be(bytes(item), 8); }
uint16_t cobget_x2_comp5(const void* item) { return native<uint16_t>(item); }
uint32_t cobget_x4_comp5(const void* item) { return native<uint32_t>(item); }
uint64_t cobget_x8_comp5(const void* item) { return native<uint64_t>(item); }
int16_t cobget_sx2_comp5(const void* item) { return native<int16_t>(item); }
int32_t cobget_sx4_comp5(const void* item) { return native<int32_t>(item); }
int64_t cobget_sx8_comp5(const void* item) { return native<int64_t>(item); }

uint64_t cobget_xn_compx(const void* item, int length) {
  const unsigned n = length_of(length);
  // The lowest-order bytes are the last ones.
  return n > 8 ? read_be(bytes(item) + n - 8, 8) : read_be(bytes(item), n);
}

uint64_t cobget_xn_comp5(const void* item, int length) {
  const unsigned n = length_of(length);
  // The low-order bytes come first here, so a longer item is read from its start and its bytes
  // past the eighth are ignored.
  return read_le(bytes(item), n > 8 ? 8 : n);
}

int64_t cobget_sxn_comp5(const void* item, int length) {
  const unsigned n = length_of(length) > 8 ? 8 : length_of(length);
  // Without this return the sign test below would read the byte before the item.
  if (n == 0) return 0;
  uint64_t v = read_le(bytes(item), n);
  // Extends the sign from the item's top byte: FE FF reads as 0xFFFE, and setting all bits from 16
  // up gives -2. At n 8 there is nothing to extend, and a shift by 64 would be undefined.
  if (n < 8 && (bytes(item)[n - 1] & 0x80)) v |= ~uint64_t{0} << (8 * n);
  return static_cast<int64_t>(v);
}

void* cobget_pointer(const void* item) { return native<void*>(item); }
cob_ppointer_t cobget_ppointer(const void* item) { return native<cob_ppointer_t>(item); }

void cobput_x1_compx(void* item, uint8_t value) { bytes(item)[0] = value; }
void cobput_x1_comp5(void* item, uint8_t value) { bytes(item)[0] = value; }
void cobput_sx1_comp5(void* item, int8_t value) { bytes(item)[0] = static_cast<uint8_t>(value); }
void cobput_x2_compx(void* item, uint32_t value) { write_be(bytes(item), 2, value); }
void cobput_x4_compx(void* item, uint32_t value) { write_be(bytes(item), 4, value); }
void cobput_x8_compx(void* item, uint64_t value) { write_be(bytes(item), 8, value); }
void cobput_x2_comp5(void* item, uint16_t value) { store_native(item, value); }
void cobput_sx2_comp5(void* item, int16_t value) { store_native(item, value); }
void cobput_x4_comp5(void* item, uint32_t value) { store_native(item, value); }
void cobput_sx4_comp5(void* item, int32_t value) { store_native(item, value); }
void cobput_x8_comp5(void* item, uint64_t value) { store_native(item, value); }
void cobput_sx8_comp5(void* item, int64_t value) { store_native(item, value); }

void cobput_xn_compx(void* item, int length, uint64_t value) {
  const unsigned n = length_of(length);
  const unsigned low = n < 8 ? n : 8;
  // Zeros lead because the high-order end comes first: a length of 10 clears two bytes, then
  // writes eight.
  std::memset(item, 0, n - low);
  write_be(bytes(item) + n - low, low, value);
}

void cobput_xn_comp5(void* item, int length, uint64_t value) { write_comp5(item, length, value, 0); }

void cobput_sxn_comp5(void* item, int length, int64_t value) {
  // Filling with the sign keeps a negative value negative in items longer than eight bytes.
  write_comp5(item, length, static_cast<uint64_t>(value), value < 0 ? 0xFF : 0);
}

void cobput_pointer(void* item, void* pointer) { store_native(item, pointer); }
void cobput_ppointer(void* item, cob_ppointer_t pointer) { store_native(item, pointer); }
