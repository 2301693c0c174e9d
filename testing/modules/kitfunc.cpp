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
//   KITDATE(date, text, answers)
//     FUNCTION INTEGER-OF-DATE(date) and DATE-OF-INTEGER of that, each stored with _zK3633 as a
//     4-byte binary, CURRENT-DATE and UPPER-CASE(text) into answers; answers 0.
//   KITUPPR(text, national, answers)
//     FUNCTION UPPER-CASE of the alphanumeric text and of the national text into answers;
//     answers 0.
//   KITNUMF(first, second, third, answers)
//     FUNCTION SUM over an ALL-subscripted table of its working storage, MAX of the three
//     alphanumeric items into answers->max and RANDOM twice, into answers; answers 0.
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
ZK_BIND_STUB(CBL_FN_INTEGER0OF0DATE);
ZK_BIND_STUB(CBL_FN_DATE0OF0INTEGER);
ZK_BIND_STUB(CBL_FN_CURRENT0DATE);
ZK_BIND_STUB(CBL_FN_UPPER0CASE);
ZK_BIND_STUB(_zK3633);
ZK_BIND_STUB(CBL_FN_SUM);
ZK_BIND_STUB(CBL_FN_MAX);
ZK_BIND_STUB(CBL_FN_RANDOM);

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

// --- KITDATE -------------------------------------------------------------------------------------

ZkKitProgram kitdate = kitfunc_program("KITDATE\0");
constexpr auto params3 = zk_kit_params<3>();
constexpr uint32_t kDate8 = 0x14080012;      // PIC 9(8) display, scale code 20
constexpr uint32_t kBinaryS9 = 0x14090004;   // PIC S9(9) COMP-5
const KitFnDescriptor<2> integer_of_date = kitfn_descriptor<2>(
    0, {{{24, kKitFnAccumulator}}, {{kKitDateDigits, kDate8}}});
const KitFnDescriptor<2> date_of_integer =
    kitfn_descriptor<2>(0, {{{24, kKitFnAccumulator}}, {{4, kBinaryS9}}});
const KitFnDescriptor<1> current_date =
    kitfn_descriptor<1>(0, {{{kKitDateNow, kKitFnAlphanumeric}}});
const KitFnDescriptor<2> upper_case = kitfn_descriptor<2>(
    0, {{{kKitDateText, kKitFnAlphanumeric}}, {{kKitDateText, kKitFnAlphanumeric}}});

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

ZK_KIT_ENTRY int32_t KITDATE(ZK_KIT_ARGS) {
  return zk_kit_run(kitdate, params3.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) -> int32_t {
                      auto* answers = static_cast<KitDateAnswers*>(l[2]);
                      KitFnCall<2> i{integer_of_date.get(), &frame, {acc_a(frame), l[0]}};
                      answers->answer[0] = CBL_FN_INTEGER0OF0DATE(i.record());
                      _zK3633(reinterpret_cast<unsigned char*>(&answers->integer), 4, &frame);
                      KitFnCall<2> d{date_of_integer.get(), &frame,
                                     {acc_a(frame), &answers->integer}};
                      answers->answer[1] = CBL_FN_DATE0OF0INTEGER(d.record());
                      _zK3633(reinterpret_cast<unsigned char*>(&answers->date), 4, &frame);
                      KitFnCall<1> c{current_date.get(), &frame, {answers->now}};
                      answers->answer[2] = CBL_FN_CURRENT0DATE(c.record());
                      KitFnCall<2> u{upper_case.get(), &frame, {answers->upper, l[1]}};
                      answers->answer[3] = CBL_FN_UPPER0CASE(u.record());
                      return 0;
                    });
}

// --- KITUPPR -------------------------------------------------------------------------------------

namespace {

ZkKitProgram kituppr = kitfunc_program("KITUPPR\0");
constexpr auto kituppr_params = zk_kit_params<3>();
const KitFnDescriptor<2> upper_text = kitfn_descriptor<2>(
    0, {{{kKitUpprText, kKitFnAlphanumeric}}, {{kKitUpprText, kKitFnAlphanumeric}}});
const KitFnDescriptor<2> upper_national = kitfn_descriptor<2>(
    0, {{{kKitUpprNational, kKitFnNational}}, {{kKitUpprNational, kKitFnNational}}});

}  // namespace

ZK_KIT_ENTRY int32_t KITUPPR(ZK_KIT_ARGS) {
  return zk_kit_run(kituppr, kituppr_params.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) -> int32_t {
                      auto* answers = static_cast<KitUpprAnswers*>(l[2]);
                      KitFnCall<2> t{upper_text.get(), &frame, {answers->text, l[0]}};
                      answers->answer[0] = CBL_FN_UPPER0CASE(t.record());
                      KitFnCall<2> n{upper_national.get(), &frame, {answers->national, l[1]}};
                      answers->answer[1] = CBL_FN_UPPER0CASE(n.record());
                      return 0;
                    });
}

// --- KITNUMF -------------------------------------------------------------------------------------

namespace {

unsigned char kitnumf_ws[sizeof kKitNumfTable];
ZkKitProgram kitnumf = [] {
  ZkKitProgram p = kitfunc_program("KITNUMF\0");
  p.data = kitnumf_ws;  // the table is its working storage
  p.length = sizeof kitnumf_ws;
  return p;
}();
constexpr auto kitnumf_params = zk_kit_params<4>();
const auto sum_table = kitnumf_sum_descriptor();
const KitFnDescriptor<4> max_text = kitfn_descriptor<4>(
    0, {{{kKitNumfText, kKitFnAlphanumeric}}, {{kKitNumfText, kKitFnAlphanumeric}},
        {{kKitNumfText, kKitFnAlphanumeric}}, {{kKitNumfText, kKitFnAlphanumeric}}});
const KitFnDescriptor<1> random_none = kitfn_descriptor<1>(0, {{{24, kKitFnAccumulator}}});

}  // namespace

ZK_KIT_ENTRY int32_t KITNUMF(ZK_KIT_ARGS) {
  return zk_kit_run(kitnumf, kitnumf_params.data(), ZK_KIT_ARGV,
                    [](void** l, ProgramFrame& frame) -> int32_t {
                      auto* answers = static_cast<KitNumfAnswers*>(l[3]);
                      std::memcpy(kitnumf_ws, kKitNumfTable, sizeof kitnumf_ws);
                      KitFnCall<2> s{reinterpret_cast<const IntrinsicDescriptor*>(sum_table.data()),
                                     &frame, {acc_a(frame), kitnumf_ws}};
                      answers->answer[0] = CBL_FN_SUM(s.record());
                      _zK3734(answers->sum + kKitNumvValue, 2 * kKitNumvValue - 1, kKitNumvScale,
                              &frame);
                      KitFnCall<4> m{max_text.get(), &frame, {answers->max, l[0], l[1], l[2]}};
                      answers->answer[1] = CBL_FN_MAX(m.record());
                      for (int k = 0; k < 2; ++k) {
                        KitFnCall<1> r{random_none.get(), &frame, {acc_a(frame)}};
                        answers->answer[2 + k] = CBL_FN_RANDOM(r.record());
                        const auto* a = static_cast<unsigned char*>(acc_a(frame));
                        std::memcpy(&answers->random[k], a + 16, sizeof(double));
                      }
                      return 0;
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(KITFUNC)
ZK_KIT_NAME(KITNUMV)
ZK_KIT_NAME(KITDATE)
ZK_KIT_NAME(KITUPPR)
ZK_KIT_NAME(KITNUMF)
ZK_KIT_ENTRY_NAMES_END;
