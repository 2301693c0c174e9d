// The entries of the accumulator families 33 to 38, made from the family table (crtn33.h): each
// entry takes its operands, finds accumulator A or B in the caller's work area and calls its load
// worker (crtnacc) or store worker (crtnstore) directly; a default entry calls its continuation's
// worker with scale code 20; a twin is its entry under the ordinary-call name. Nothing here calls
// an exported name, so no call leaves the library's own code. No state, no locks.
#include "rts/gencode/crtn33.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtnacc.h"
#include "rts/gencode/crtnstore.h"
#include "rts/gencode/crtnworkers.h"

// Turns rows of a macro table into exported functions that move numbers between a caller's items
// and the decimal accumulators reached through the caller's ProgramFrame. The same rows are
// expanded several times: first into internal workers w<nnnn>, which bind a row to one of the
// small adapter functions here, then into the exported names that forward to those workers. Load
// adapters turn the many item layouts into one end or start address, a length, a scale code and a
// sign argument; store adapters do the reverse and place the sign. A load has to fill an
// accumulator before a store or fetch can deliver its value, and that frame is all the two halves
// share.
RT_MODULE_VERSION("crtn33");

namespace {

using Item = const unsigned char*;

// Load operations of the rows: an item (its end unless the row says start) with its length.
inline void disp_unsigned(Item end, int32_t digits, int32_t scale, DecimalAccumulator* acc) {
  // The last argument carries the sign information; 0 stands for an item without a sign, so the
  // zones of its digits are not looked at here.
  crtn_acc_load_display(end, digits, scale, acc, 0);
}
// The last byte serves twice: it is the last of the digits and, passed on whole, the source of the
// sign.
inline void disp_trailing(Item end, int32_t digits, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_display(end, digits, scale, acc, end[-1]);
}
// The end includes the sign byte after the digits.
inline void disp_trailing_separate(Item end, int32_t digits, int32_t scale,
                                   DecimalAccumulator* acc) {
  // The digits end one byte before the item does. The shift brings a separate sign into the bit
  // positions of an embedded one: ASCII minus 0x2D becomes 0xB4, whose zone B is a negative zone,
  // and plus 0x2B becomes 0xAC, whose zone A is not. Widening to 32 bits first keeps the bits that
  // leave the byte, as when 0x60 becomes 0x180.
  crtn_acc_load_display(end - 1, digits, scale, acc, static_cast<uint32_t>(end[-1]) << 2);
}
// With digits positions ending at end, end[-digits] is the first of them, so for one digit this
// reads the same byte as the trailing form.
inline void disp_leading(Item end, int32_t digits, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_display(end, digits, scale, acc, end[-digits]);
}
// The sign byte stands before the digits.
inline void disp_leading_separate(Item end, int32_t digits, int32_t scale,
                                  DecimalAccumulator* acc) {
  // Here end is also the end of the digits, so only the sign's address differs from the embedded
  // form: with 4 digits they lie at end[-4] to end[-1] and the sign at end[-5].
  crtn_acc_load_display(end, digits, scale, acc, static_cast<uint32_t>(end[-digits - 1]) << 2);
}
// From the item's start: of 40 digits or more only the last 39.
inline void disp_last39(Item start, int32_t digits, int32_t scale, DecimalAccumulator* acc) {
  // One less than the accumulator's digit count, which leaves its top position free of item
  // digits.
  constexpr int32_t kLast = kAccDigits - 1;
  // Moving the start and shortening the length by the same amount keeps the end in place, so the
  // high-order digits are the ones dropped. With 45 digits the start moves up by 6 and 39 remain,
  // ending at the old start + 45.
  if (digits > kLast) {
    start += digits - kLast;
    digits = kLast;
  }
  // The display loader wants the end, so the start is converted here; no sign is taken from the
  // item.
  crtn_acc_load_display(start + digits, digits, scale, acc, 0);
}
// The flag tells the shared loader which end of the item holds the sign letter: false for the last
// byte, true for the first.
inline void letter_trailing(Item end, int32_t digits, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_sign_letter(end, digits, scale, acc, false);
}
inline void letter_leading(Item end, int32_t digits, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_sign_letter(end, digits, scale, acc, true);
}
// A big-endian item is given by its end and a little-endian one by its start, so in both cases the
// address is the one beside the least significant byte. Passing the other end would make the
// loader read outside the item.
inline void binary_be(Item end, int32_t bytes, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_binary(end, bytes, scale, acc, 0);
}
inline void binary_be_signed(Item end, int32_t bytes, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_binary(end, bytes, scale, acc, kBinarySigned);
}
// The byte-order flag has to go together with the start address; the signed form below adds its
// own flag to it.
inline void binary_le(Item start, int32_t bytes, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_binary(start, bytes, scale, acc, kBinaryLittleEndian);
}
inline void binary_le_signed(Item start, int32_t bytes, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_binary(start, bytes, scale, acc, kBinaryLittleEndian | kBinarySigned);
}
inline void packed(Item end, int32_t bytes, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_packed(end, bytes, scale, acc, false);
}
// Without a sign nibble the last nibble is a digit, so n bytes hold 2n digits instead of 2n - 1
// and the units digit lies one nibble lower. The scale code is raised by one to go with that: an
// integer's 20 reaches the loader as 21.
inline void packed_no_sign(Item end, int32_t bytes, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_packed(end, bytes, scale + 1, acc, true);
}
// The cast keeps the 32 bits as they are, so -1 goes in as 4294967295; the mode 0 leaves it an
// unsigned value.
inline void int_unsigned(int32_t value, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_int32(static_cast<uint32_t>(value), scale, acc, 0);
}
// The same bits as in the unsigned form are passed, and only the flag says that the top bit is a
// sign.
inline void int_signed(int32_t value, int32_t scale, DecimalAccumulator* acc) {
  crtn_acc_load_int32(static_cast<uint32_t>(value), scale, acc, kBinarySigned);
}

// The worker of each entry, w<nnnn>, shared by the entry, its default and its twin.
#define CRTN33_WORKER_ITEM(n, target, load)                                                      \
  inline void w##n(Item item, int32_t length, int32_t scale, ProgramFrame* frame) {             \
    load(item, length, scale, target(frame));                                                   \
  }
// This shape has no scale operand, so the worker itself supplies the integer scale. It suits load
// operations that take an item's start.
#define CRTN33_WORKER_START(n, target, load)                                                     \
  inline void w##n(Item item, int32_t length, ProgramFrame* frame) {                            \
    load(item, length, kScaleInteger, target(frame));                                           \
  }
// The entry takes the scale before the value, but the load operation takes the value first, so the
// two are exchanged here. Both are int32_t, and the compiler would not notice a mix-up.
#define CRTN33_WORKER_VALUE(n, target, load)                                                     \
  inline void w##n(int32_t scale, int32_t value, ProgramFrame* frame) {                         \
    load(value, scale, target(frame));                                                          \
  }
// Pastes the shape of the row onto the macro name to choose the parameter list. The target
// argument is called with the frame and yields the accumulator that load fills.
#define CRTN33_WORKER(n, shape, target, load) CRTN33_WORKER_##shape(n, target, load)
// Variadic, because it stands in for row kinds with different numbers of arguments; the row
// vanishes from that expansion.
#define CRTN33_NONE(...)
// The workers are expanded before any entry, so a default row may stand ahead of the row whose
// worker it calls. The unnamed namespace around them keeps the w names private to this translation
// unit.
CRTN33_ITEM_ROWS(CRTN33_WORKER, CRTN33_NONE, CRTN33_NONE)
CRTN33_VALUE_ROWS(CRTN33_WORKER, CRTN33_NONE, CRTN33_NONE)

}  // namespace

// With C linkage the symbol does not encode the parameter types, so a changed parameter list would
// still link with existing callers and misread their arguments. The order here must therefore stay
// as it is.
#define CRTN33_ENTRY_ITEM(n)                                                                     \
  extern "C" ZK_API void _zK##n(Item item, int32_t length, int32_t scale, ProgramFrame* frame) { \
    w##n(item, length, scale, frame);                                                           \
  }
#define CRTN33_ENTRY_START(n)                                                                    \
  extern "C" ZK_API void _zK##n(Item item, int32_t length, ProgramFrame* frame) {                \
    w##n(item, length, frame);                                                                  \
  }
// Keeps the scale first, as the worker of this shape expects it.
#define CRTN33_ENTRY_VALUE(n)                                                                    \
  extern "C" ZK_API void _zK##n(int32_t scale, int32_t value, ProgramFrame* frame) {             \
    w##n(scale, value, frame);                                                                  \
  }
// The target and load arguments are dropped because the worker of the same number has already
// bound them.
#define CRTN33_ENTRY(n, shape, target, load) CRTN33_ENTRY_##shape(n)
// Defined under number n but calling worker m: a default row has no worker of its own, since the
// worker expansion discards such rows.
#define CRTN33_DEFAULT_ITEM(n, m)                                                                \
  extern "C" ZK_API void _zK##n(Item item, int32_t length, ProgramFrame* frame) {                \
    w##m(item, length, kScaleInteger, frame);                                                   \
  }
// The caller gives only the value; the scale is put in front of it to match the worker's order.
#define CRTN33_DEFAULT_VALUE(n, m)                                                               \
  extern "C" ZK_API void _zK##n(int32_t value, ProgramFrame* frame) {                            \
    w##m(kScaleInteger, value, frame);                                                          \
  }
// ITEM is the one load shape with a twin macro, so a twin row of another shape in the load tables
// does not compile until a macro for it is added.
#define CRTN33_TWIN_ITEM(n)                                                                      \
  extern "C" ZK_API void _tMc##n(Item item, int32_t length, int32_t scale, ProgramFrame* frame) { \
    w##n(item, length, scale, frame);                                                           \
  }
#define CRTN33_TWIN(n, shape) CRTN33_TWIN_##shape(n)

// The macros are passed in the table's order ENTRY, DEFAULT, TWIN. The two tables are kept apart
// because a default row names no shape, and each table needs a different default signature.
CRTN33_ITEM_ROWS(CRTN33_ENTRY, CRTN33_DEFAULT_ITEM, CRTN33_TWIN)
CRTN33_VALUE_ROWS(CRTN33_ENTRY, CRTN33_DEFAULT_VALUE, CRTN33_TWIN)

// --- Stores --------------------------------------------------------------------------------------

namespace {

using Target = unsigned char*;

// Where a display store puts its sign: nowhere, in the zone of the last or first digit, or in a
// separate byte after or before the digits.
enum class SignAt { kNone, kTrailing, kTrailingSeparate, kLeading, kLeadingSeparate };

// A into the display item of digits positions ending at end, then its sign. A value written
// negative (the result's 0x40 bit) gets the negative mark; zero and positive values the positive
// one (ASCII embedded signs have none). Answers the store result code, its low byte replaced by
// the byte written for a separate sign and for an EBCDIC embedded sign.
int32_t store_signed(Target end, int32_t digits, int32_t scale, ProgramFrame* frame, SignAt at,
                     uint8_t zone) {
  // A separate sign has a byte to itself and is written outright; an embedded one has to be merged
  // into a digit already stored.
  const bool separate = at == SignAt::kTrailingSeparate || at == SignAt::kLeadingSeparate;
  // Only a trailing separate sign lies between the last digit and end. For 3 digits the item is
  // then 4 bytes, the digits at end[-4] to end[-2] and the sign at end[-1].
  Target digits_end = at == SignAt::kTrailingSeparate ? end - 1 : end;
  // The digits go in before the sign: an embedded sign modifies a byte that this call writes, and
  // the result is what tells whether the value was written negative.
  int32_t result = crtn_acc_store_display(digits_end, digits, scale, frame, work_acc_a(frame), 0,
                                          zone);
  // An unsigned store hands back the code unchanged. Leaving here also guarantees that the switch
  // below sets sign_byte for each remaining case.
  if (at == SignAt::kNone) return result;
  const bool minus = result & kStoreNegativeBit;
  const bool ascii = zone == kZoneAscii;
  unsigned char* sign_byte = nullptr;
  // With 3 digits a leading embedded sign is at end[-3] and a leading separate one at end[-4]. The
  // kNone case is unreachable and only completes the enumeration.
  switch (at) {
    case SignAt::kTrailing: sign_byte = end - 1; break;
    case SignAt::kTrailingSeparate: sign_byte = end - 1; break;
    case SignAt::kLeading: sign_byte = end - digits; break;
    case SignAt::kLeadingSeparate: sign_byte = end - digits - 1; break;
    case SignAt::kNone: break;
  }
  // The separate signs are the characters minus and plus, 0x2D and 0x2B in ASCII, 0x60 and 0x4E in
  // EBCDIC. An ASCII embedded sign adds the result's own negative bit to the digit: 0x35 becomes
  // 0x75 when negative and stays 0x35 otherwise. In EBCDIC the zone is replaced for both signs, so
  // a 5 becomes 0xD5 or 0xC5.
  if (separate) {
    *sign_byte = ascii ? (minus ? 0x2D : 0x2B) : (minus ? 0x60 : 0x4E);
  } else if (ascii) {
    *sign_byte = static_cast<unsigned char>(*sign_byte + (result & kStoreNegativeBit));  // + 0x40
    // The ASCII embedded case returns the store's code with its low byte intact, so the negative
    // bit can still be tested in it.
    return result;
  } else {
    *sign_byte = static_cast<unsigned char>((*sign_byte & 0x0F) | (minus ? 0xD0 : 0xC0));
  }
  // The negative bit is lost along with the old low byte. The caller must compare the sign byte
  // itself: 0xD5 and 0xC5 both have the 0x40 bit, 0x2D and 0x2B both lack it.
  return (result & ~0xFF) | *sign_byte;
}

// The row gives the bare enumerator and the macro qualifies it. Each generated function has the
// plain store signature that the table rows and the letter stores below call.
#define CRTN33_DISPLAY_STORE(name, at, zone)                                                     \
  inline int32_t name(Target end, int32_t digits, int32_t scale, ProgramFrame* frame) {          \
    return store_signed(end, digits, scale, frame, SignAt::at, zone);                            \
  }
CRTN33_DISPLAY_STORE(ascii_unsigned, kNone, kZoneAscii)
CRTN33_DISPLAY_STORE(ascii_trailing, kTrailing, kZoneAscii)
CRTN33_DISPLAY_STORE(ascii_trailing_separate, kTrailingSeparate, kZoneAscii)
CRTN33_DISPLAY_STORE(ascii_leading, kLeading, kZoneAscii)
CRTN33_DISPLAY_STORE(ascii_leading_separate, kLeadingSeparate, kZoneAscii)
CRTN33_DISPLAY_STORE(ebcdic_unsigned, kNone, kZoneEbcdic)
CRTN33_DISPLAY_STORE(ebcdic_trailing, kTrailing, kZoneEbcdic)
CRTN33_DISPLAY_STORE(ebcdic_trailing_separate, kTrailingSeparate, kZoneEbcdic)
CRTN33_DISPLAY_STORE(ebcdic_leading, kLeading, kZoneEbcdic)
CRTN33_DISPLAY_STORE(ebcdic_leading_separate, kLeadingSeparate, kZoneEbcdic)
#undef CRTN33_DISPLAY_STORE

// As the ASCII embedded signs, then the sign digit rewritten as its sign letter.
inline int32_t letter_trailing_store(Target end, int32_t digits, int32_t scale,
                                     ProgramFrame* frame) {
  // The ASCII store leaves the last byte as 0x30 or 0x70 plus the digit, and that byte, sign
  // included, is what the letter conversion needs; it must run second.
  const int32_t result = ascii_trailing(end, digits, scale, frame);
  end[-1] = crtn_zone_letter(end[-1]);
  // The code was taken before the rewrite, so it is the same as for the ASCII embedded sign and
  // says nothing about the letter.
  return result;
}
inline int32_t letter_leading_store(Target end, int32_t digits, int32_t scale,
                                    ProgramFrame* frame) {
  const int32_t result = ascii_leading(end, digits, scale, frame);
  // The first digit carries the sign here, at the same address that store_signed used for it.
  end[-digits] = crtn_zone_letter(end[-digits]);
  return result;
}

// Unlike the display stores this takes the item's start, and two adjacent lengths, digits before
// length, that are easily exchanged. The zone and the fill byte must belong to the same character
// set.
inline int32_t alnum_ascii(Target start, int32_t digits, int32_t length, int32_t scale,
                           ProgramFrame* frame) {
  return crtn_acc_store_alnum(start, digits, length, scale, frame, kZoneAscii, kFillAscii);
}
inline int32_t alnum_ebcdic(Target start, int32_t digits, int32_t length, int32_t scale,
                            ProgramFrame* frame) {
  return crtn_acc_store_alnum(start, digits, length, scale, frame, kZoneEbcdic, kFillEbcdic);
}

// Binary stores: the item's end (big-endian) or start (little-endian).
#define CRTN33_BINARY_STORE(name, mode)                                                          \
  inline void name(Target item, int32_t bytes, int32_t scale, ProgramFrame* frame) {             \
    crtn_acc_store_binary(item, bytes, kAccDigits, scale, frame, mode);                          \
  }                                                                                              \
  inline void name##_limit(Target item, int32_t bytes, int32_t limit, int32_t scale,             \
                           ProgramFrame* frame) {                                                \
    crtn_acc_store_binary(item, bytes, limit, scale, frame, mode);                               \
  }
// Each line makes two functions: the plain one passes the accumulator's full digit count as the
// limit, the _limit one takes the limit from its caller. Both discard whatever the store answers,
// as the void row forms require.
CRTN33_BINARY_STORE(binary_be_store, 0)
CRTN33_BINARY_STORE(binary_be_signed_store, kBinarySigned)
CRTN33_BINARY_STORE(binary_le_store, kBinaryLittleEndian)
CRTN33_BINARY_STORE(binary_le_signed_store, kBinaryLittleEndian | kBinarySigned)
#undef CRTN33_BINARY_STORE
inline void packed_f_store(Target end, int32_t digits, int32_t scale, ProgramFrame* frame) {
  // Drops the store's answer, as the form without a sign nibble also does; only
  // packed_signed_store passes it on. The length is declared in digits here but in bytes for the
  // packed loads.
  crtn_acc_store_packed(end, digits, scale, frame, kPackedSignF);
}
inline void packed_no_sign_store(Target end, int32_t digits, int32_t scale, ProgramFrame* frame) {
  crtn_acc_store_packed(end, digits, scale, frame, kPackedNoSign);
}
// Answers the sign nibble: 13 (D) or 12 (C).
inline int32_t packed_signed_store(Target end, int32_t digits, int32_t scale,
                                   ProgramFrame* frame) {
  return crtn_acc_store_packed(end, digits, scale, frame, kPackedSigned);
}

// The value is returned instead of written to an item. The cast only relabels the 32 bits, so
// 3000000000 comes back as -1294967296 and the caller has to treat it as unsigned again.
inline int32_t fetch_unsigned(int32_t scale, ProgramFrame* frame) {
  return static_cast<int32_t>(crtn_acc_fetch_int32(kAccDigits, scale, frame, false));
}
inline int32_t fetch_signed(int32_t scale, ProgramFrame* frame) {
  return static_cast<int32_t>(crtn_acc_fetch_int32(kAccDigits, scale, frame, true));
}
// The caller's limit takes the place of the full accumulator digit count; it comes before the
// scale.
inline int32_t fetch_unsigned_limit(int32_t limit, int32_t scale, ProgramFrame* frame) {
  return static_cast<int32_t>(crtn_acc_fetch_int32(limit, scale, frame, false));
}
inline int32_t fetch_signed_limit(int32_t limit, int32_t scale, ProgramFrame* frame) {
  return static_cast<int32_t>(crtn_acc_fetch_int32(limit, scale, frame, true));
}

}  // namespace

// The forms of the store rows: result, parameters and arguments of the entry, and of its default.
#define CRTN33_RESULT_STORE int32_t
// The PARAMS and ARGS macros of a form belong together: the arguments use the parameter names, so
// both must be changed at once.
#define CRTN33_PARAMS_STORE Target item, int32_t length, int32_t scale, ProgramFrame* frame
#define CRTN33_ARGS_STORE item, length, scale, frame
// Same operands as STORE but no result. The worker macro returns the worker's call expression,
// which in a void function is valid only if that worker is void too, so a row of this form cannot
// name a worker that answers a value.
#define CRTN33_RESULT_MOVE void
#define CRTN33_PARAMS_MOVE CRTN33_PARAMS_STORE
#define CRTN33_ARGS_MOVE CRTN33_ARGS_STORE
#define CRTN33_RESULT_STORE2 int32_t
// The second length stands between the first one and the scale; what it means depends on the
// worker, such as a field length or a digit limit.
#define CRTN33_PARAMS_STORE2 \
  Target item, int32_t length, int32_t length2, int32_t scale, ProgramFrame* frame
#define CRTN33_ARGS_STORE2 item, length, length2, scale, frame
#define CRTN33_RESULT_MOVE2 void
#define CRTN33_PARAMS_MOVE2 CRTN33_PARAMS_STORE2
#define CRTN33_ARGS_MOVE2 CRTN33_ARGS_STORE2
// A fetch has no item operand, because the value itself is the result.
#define CRTN33_RESULT_FETCH int32_t
#define CRTN33_PARAMS_FETCH int32_t scale, ProgramFrame* frame
#define CRTN33_ARGS_FETCH scale, frame
#define CRTN33_RESULT_FETCH2 int32_t
#define CRTN33_PARAMS_FETCH2 int32_t length2, int32_t scale, ProgramFrame* frame
#define CRTN33_ARGS_FETCH2 length2, scale, frame

namespace {
// One macro serves every store form, since the shape alone selects the result, parameters and
// arguments.
#define CRTN33_STORE_WORKER(n, shape, worker)                                                    \
  inline CRTN33_RESULT_##shape w##n(CRTN33_PARAMS_##shape) { return worker(CRTN33_ARGS_##shape); }
CRTN33_STORE_ROWS(CRTN33_STORE_WORKER, CRTN33_NONE, CRTN33_NONE)
CRTN33_MOVE_ROWS(CRTN33_STORE_WORKER, CRTN33_NONE, CRTN33_NONE)
CRTN33_STORE2_ROWS(CRTN33_STORE_WORKER, CRTN33_NONE, CRTN33_NONE)
CRTN33_MOVE2_ROWS(CRTN33_STORE_WORKER, CRTN33_NONE, CRTN33_NONE)
CRTN33_FETCH_ROWS(CRTN33_STORE_WORKER, CRTN33_NONE, CRTN33_NONE)
CRTN33_FETCH2_ROWS(CRTN33_STORE_WORKER, CRTN33_NONE, CRTN33_NONE)
}  // namespace

// The entry repeats the worker's signature from the same form macros, so the two cannot drift
// apart.
#define CRTN33_STORE_ENTRY(n, shape, worker)                                                     \
  extern "C" ZK_API CRTN33_RESULT_##shape _zK##n(CRTN33_PARAMS_##shape) {                        \
    return w##n(CRTN33_ARGS_##shape);                                                            \
  }
// Works for any of the store forms, because the shape supplies the signature; the load twins need
// a macro for each shape.
#define CRTN33_STORE_TWIN(n, shape)                                                              \
  extern "C" ZK_API CRTN33_RESULT_##shape _tMc##n(CRTN33_PARAMS_##shape) {                       \
    return w##n(CRTN33_ARGS_##shape);                                                            \
  }
// Defaults: the entry without its scale, which is 20.
#define CRTN33_DEFAULT_ITEM_STORE(n, m)                                                          \
  extern "C" ZK_API int32_t _zK##n(Target item, int32_t length, ProgramFrame* frame) {           \
    return w##m(item, length, kScaleInteger, frame);                                             \
  }
// Separate from the STORE default only because its result type is void.
#define CRTN33_DEFAULT_ITEM_MOVE(n, m)                                                           \
  extern "C" ZK_API void _zK##n(Target item, int32_t length, ProgramFrame* frame) {              \
    w##m(item, length, kScaleInteger, frame);                                                    \
  }
// Both lengths stay with the caller; only the scale is filled in, between them and the frame.
#define CRTN33_DEFAULT_ITEM_STORE2(n, m)                                                         \
  extern "C" ZK_API int32_t _zK##n(Target item, int32_t length, int32_t length2,                 \
                                   ProgramFrame* frame) {                                        \
    return w##m(item, length, length2, kScaleInteger, frame);                                    \
  }
#define CRTN33_DEFAULT_ITEM_MOVE2(n, m)                                                          \
  extern "C" ZK_API void _zK##n(Target item, int32_t length, int32_t length2,                    \
                                ProgramFrame* frame) {                                           \
    w##m(item, length, length2, kScaleInteger, frame);                                           \
  }
// Once the scale is fixed, the frame is the only operand left.
#define CRTN33_DEFAULT_FETCH(n, m)                                                               \
  extern "C" ZK_API int32_t _zK##n(ProgramFrame* frame) { return w##m(kScaleInteger, frame); }
// The limit remains an operand and keeps its place ahead of the scale in the worker call.
#define CRTN33_DEFAULT_FETCH2(n, m)                                                              \
  extern "C" ZK_API int32_t _zK##n(int32_t length2, ProgramFrame* frame) {                       \
    return w##m(length2, kScaleInteger, frame);                                                  \
  }

// A default row carries two numbers and no shape, so each store form has its own table and is
// paired here with the default macro of its signature. Pairing a table with the wrong one can give
// an export the wrong parameters or result.
CRTN33_STORE_ROWS(CRTN33_STORE_ENTRY, CRTN33_DEFAULT_ITEM_STORE, CRTN33_STORE_TWIN)
CRTN33_MOVE_ROWS(CRTN33_STORE_ENTRY, CRTN33_DEFAULT_ITEM_MOVE, CRTN33_STORE_TWIN)
CRTN33_STORE2_ROWS(CRTN33_STORE_ENTRY, CRTN33_DEFAULT_ITEM_STORE2, CRTN33_STORE_TWIN)
CRTN33_MOVE2_ROWS(CRTN33_STORE_ENTRY, CRTN33_DEFAULT_ITEM_MOVE2, CRTN33_STORE_TWIN)
CRTN33_FETCH_ROWS(CRTN33_STORE_ENTRY, CRTN33_DEFAULT_FETCH, CRTN33_STORE_TWIN)
CRTN33_FETCH2_ROWS(CRTN33_STORE_ENTRY, CRTN33_DEFAULT_FETCH2, CRTN33_STORE_TWIN)

// The hidden store workers crtn_store_nnnn (crtnworkers.h), for the library's own callers.
#define CRTN33_STORE_HIDDEN(n, shape, worker)                                                    \
  CRTN33_RESULT_##shape crtn_store_##n(CRTN33_PARAMS_##shape) { return w##n(CRTN33_ARGS_##shape); }
CRTN33_STORE_ROWS(CRTN33_STORE_HIDDEN, CRTN33_NONE, CRTN33_NONE)
