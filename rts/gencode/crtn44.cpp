// Sign and exchange of the decimal accumulators, and the entries of family 44 (table in
// crtn44.h). They touch only A (and B for the exchange). No state, no locks, no allocation.
#include "rts/gencode/crtn44.h"

#include "cobgen.h"
#include "rts/core/rtexport.h"
#include "rts/gencode/crtn42.h"

RT_MODULE_VERSION("crtn44");

namespace {

// The byte of the floating form's double (little-endian, at A + 16) that holds its sign bit.
inline constexpr ptrdiff_t kDoubleSignByte = kWorkAccADouble - kWorkAccA + 7;
inline constexpr uint8_t kDoubleSignBit = 0x80;

inline uint8_t* sign_byte(DecimalAccumulator* acc) {
  return reinterpret_cast<uint8_t*>(acc) + kDoubleSignByte;
}

}  // namespace

void crtn_acc_negate(ProgramFrame* frame) {
  DecimalAccumulator* a = work_acc_a(frame);
  if (crtn_acc_is_float(a)) {
    *sign_byte(a) ^= kDoubleSignBit;
  } else {
    a->form ^= kFormNegative;
  }
}

void crtn_acc_absolute(ProgramFrame* frame) {
  DecimalAccumulator* a = work_acc_a(frame);
  if (crtn_acc_is_float(a)) {
    *sign_byte(a) &= static_cast<uint8_t>(~kDoubleSignBit);
  } else {
    a->form &= static_cast<uint8_t>(~kFormNegative);
  }
}

void crtn_acc_exchange(ProgramFrame* frame) {
  DecimalAccumulator* a = work_acc_a(frame);
  DecimalAccumulator* b = work_acc_b(frame);
  // Field by field in the widths the operations write them, so that no read waits for them.
  DecimalAccumulator t;
  acc_copy(&t, a);
  acc_copy(a, b);
  acc_copy(b, &t);
}

// --- Entries -------------------------------------------------------------------------------------

#define CRTN44_ENTRY(n, worker) \
  extern "C" ZK_API void _zK##n(ProgramFrame* frame) { worker(frame); }
#define CRTN44_TWIN(n, worker) \
  extern "C" ZK_API void _tMc##n(ProgramFrame* frame) { worker(frame); }
#define CRTN44_NONE(...)

CRTN44_ROWS(CRTN44_ENTRY, CRTN44_NONE, CRTN44_TWIN)
