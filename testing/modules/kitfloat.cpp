// KITFLOAT: programs that COMPUTE with COMP-1 and COMP-2 items as compiled code does, each
// operation bound through the module's stubs:
//   KITFLOAT()              answers 0; calling it loads the module and makes its other programs
//                           known by name
//   KITFLT1(x, d, c, y)     COMPUTE c ROUNDED, y = x * d ON SIZE ERROR, x COMP-1
//   KITFLT2(x, d, c, y)     the same with x COMP-2
//   KITFLTI(x, d, c, y)     KITFLT2 in a program whose compile flags keep IEEE items
// A receiver that does not fit is left unchanged; the answer has kKitFloatPackedSizeError for c
// and kKitFloatLongSizeError for y. The items' layouts are those of modules/kitfloat.h.
#include <cstdint>

#include "cobkit_prog.h"
#include "modules/kitfloat.h"

ZK_KIT_MODULE();

ZK_BIND_STUB(_zKa302);
ZK_BIND_STUB(_zKa402);
ZK_BIND_STUB(_zK3302);
ZK_BIND_STUB(_zK4202);
ZK_BIND_STUB(_zK3902);
ZK_BIND_STUB(_zK4002);
ZK_BIND_STUB(_zK3734);
ZK_BIND_STUB(_zK3903);
ZK_BIND_STUB(_zKb001);
ZK_BIND_STUB(_zKa404);

namespace {

const unsigned char empty_image[] = {0x87};
unsigned char float_ws[3][8];
ZkKitProgram kitflt1 = zk_kit_program("KITFLT1\0", float_ws[0], 8, empty_image, 0);
ZkKitProgram kitflt2 = zk_kit_program("KITFLT2\0", float_ws[1], 8, empty_image, 0);
ZkKitProgram kitflti = [] {
  ZkKitProgram p = zk_kit_program("KITFLTI\0", float_ws[2], 8, empty_image, 0);
  p.header.compile_flags = kKitFloatIeeeFlag;
  return p;
}();
constexpr auto float_params = zk_kit_params<4>();

// The statement on linkage x, d, c, y: A := x (COMP-1 when short) times B := d, then each
// receiver behind its size test, c from the rounded A, y from the unrounded one.
int32_t compute(void** l, ProgramFrame& frame, bool short_source) {
  auto* x = static_cast<unsigned char*>(l[0]);
  auto* d = static_cast<unsigned char*>(l[1]);
  auto* c = static_cast<unsigned char*>(l[2]);
  auto* y = static_cast<unsigned char*>(l[3]);
  _zK3302(d + kKitFloatFactorDigits, kKitFloatFactorDigits, kKitFloatFactorScale, &frame);
  if (short_source) {
    _zKa302(x + kKitFloatShortBytes, &frame);
  } else {
    _zKa402(x + kKitFloatLongBytes, &frame);
  }
  _zK4202(&frame);
  int32_t answer = 0;
  _zK3902(kKitFloatPackedScale, &frame);
  if (_zK4002(kKitFloatPackedCode, kKitFloatPackedScale, &frame) == 0) {
    _zK3734(c + kKitFloatPackedBytes, kKitFloatPackedDigits, kKitFloatPackedScale, &frame);
  } else {
    answer |= kKitFloatPackedSizeError;
  }
  _zK3903(&frame);
  if (_zKb001(&frame) == 0) {
    _zKa404(y + kKitFloatLongBytes, &frame);
  } else {
    answer |= kKitFloatLongSizeError;
  }
  return answer;
}

}  // namespace

ZK_KIT_ENTRY int32_t KITFLOAT() { return 0; }

ZK_KIT_ENTRY int32_t KITFLT1(ZK_KIT_ARGS) {
  return zk_kit_run(kitflt1, float_params.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) { return compute(l, frame, true); });
}

ZK_KIT_ENTRY int32_t KITFLT2(ZK_KIT_ARGS) {
  return zk_kit_run(kitflt2, float_params.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) { return compute(l, frame, false); });
}

ZK_KIT_ENTRY int32_t KITFLTI(ZK_KIT_ARGS) {
  return zk_kit_run(kitflti, float_params.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) { return compute(l, frame, false); });
}
