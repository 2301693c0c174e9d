// KITFUNC: programs that call intrinsic functions as compiled code does: the argument
// descriptor is static data of the module, the call record is built on the program's stack, the
// routine is bound through the module's stubs and a numeric result is read from accumulator A at
// W-104 and stored by a support operation (the items and answers of modules/kitfunc.h):
//   KITFUNC()
//     answers 0; calling it loads the module and makes its other programs known by name
//   KITNUMV(text, currency, value, answers)
//     FUNCTION NUMVAL-C(text, currency) into value and FUNCTION TEST-NUMVAL(text) into
//     answers->test_value, both S9(9)V9(4) COMP-3, stored with _zK3734; the routines' answers in
//     answers; answers 0.
// The programs' header carries the characters "CRDB.,$" as the compiler emits them.
//
// A new program: its descriptor(s) as static data, a ZkKitProgram, its entry and its name below.
#include <cstdint>
#include <cstring>

#include "cobkit_prog.h"
#include "modules/kitfunc.h"

ZK_KIT_MODULE();

ZK_BIND_STUB(CBL_FN_NUMVAL0C);
ZK_BIND_STUB(CBL_FN_TEST0NUMVAL);
ZK_BIND_STUB(_zK3734);

namespace {

const unsigned char empty_image[] = {0x87};
unsigned char no_data[1];

// A program header as the compiler emits it for an ASCII program with the usual characters.
ZkKitProgram kitfunc_program(const char* names) {
  ZkKitProgram p = zk_kit_program(names, no_data, 0, empty_image, 0);
  std::memcpy(p.header.cr_letters, "CR", 2);
  std::memcpy(p.header.db_letters, "DB", 2);
  p.header.decimal_point = '.';
  p.header.separator = ',';
  p.header.currency_sign[0] = '$';
  return p;
}

// Accumulator A of the frame, where a numeric function leaves its result.
void* acc_a(ProgramFrame& frame) { return static_cast<unsigned char*>(frame.work_area2) - 104; }

// --- KITNUMV -------------------------------------------------------------------------------------

ZkKitProgram kitnumv = kitfunc_program("KITNUMV\0");
constexpr auto params4 = zk_kit_params<4>();
const KitFnDescriptor<3> numval_c = kitfn_descriptor<3>(
    1, {{{24, kKitFnAccumulator}}, {{kKitNumvText, kKitFnAlphanumeric}},
        {{kKitNumvCurrency, kKitFnAlphanumeric}}});
const KitFnDescriptor<2> test_numval =
    kitfn_descriptor<2>(1, {{{24, kKitFnAccumulator}}, {{kKitNumvText, kKitFnAlphanumeric}}});

}  // namespace

ZK_KIT_ENTRY int32_t KITFUNC() { return 0; }

ZK_KIT_ENTRY int32_t KITNUMV(ZK_KIT_ARGS) {
  return zk_kit_run(kitnumv, params4.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) -> int32_t {
                      auto* value = static_cast<unsigned char*>(l[2]);
                      auto* answers = static_cast<KitNumvAnswers*>(l[3]);
                      KitFnCall<3> c{numval_c.get(), &frame, {acc_a(frame), l[0], l[1]}};
                      answers->numval_c = CBL_FN_NUMVAL0C(c.record());
                      _zK3734(value + kKitNumvValue, 2 * kKitNumvValue - 1, kKitNumvScale, &frame);
                      KitFnCall<2> t{test_numval.get(), &frame, {acc_a(frame), l[0]}};
                      answers->test = CBL_FN_TEST0NUMVAL(t.record());
                      _zK3734(answers->test_value + kKitNumvValue, 2 * kKitNumvValue - 1,
                              kKitNumvScale, &frame);
                      return 0;
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITFUNC)
ZK_KIT_NAME(KITNUMV)
ZK_KIT_ENTRY_NAMES_END;
