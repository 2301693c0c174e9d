// DYNALC99 carrying requests out end to end: the module calls MVS_JOB_STEP_RESOURCE_MGR, MVSCATIO,
// _CODESET and DYNAMSG by name; the tests script the stand-ins before the call and read the
// recorder's log after it: the order of the calls, the blocks the manager received, the texts and
// volume serials behind its address fields, and the answers written into the return units.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dynalloc/dyexec.h"
#include "dynalloc/tests/dymodule.h"

namespace {

using dytest::Message;
using dytest::Request;

// The tests index the recorder's log by call number and item number. For a manager call, item 0 is
// the function fullword, item 1 the block, and the items from 3 on hold data behind the block's
// address fields.
class Dynalc99Exec : public dytest::ModuleTest {
 protected:
  static constexpr const char* kManager = "MVS_JOB_STEP_RESOURCE_MGR";

  // The log as (program, function): the manager's function, _CODESET's function byte, else 0.
  static std::vector<std::pair<std::string, uint32_t>> sequence() {
    std::vector<std::pair<std::string, uint32_t>> out;
    for (size_t c = 0; c < zk_record_calls(); ++c) {
      const std::string program = zk_record_program(c);
      uint32_t function = 0;
      // Item 0 is copied rather than cast because the recorded bytes carry no alignment guarantee.
      // DYNAMSG and MVSCATIO match neither test and keep 0.
      if (program == kManager) std::memcpy(&function, item(c, 0).data(), 4);
      if (program == "_CODESET") function = static_cast<uint8_t>(item(c, 0)[0]);
      out.emplace_back(program, function);
    }
    return out;
  }
  // The manager's calls of function, by their place in the log.
  static std::vector<size_t> manager_calls(uint32_t function) {
    std::vector<size_t> out;
    for (size_t c = 0; c < zk_record_calls(); ++c) {
      uint32_t f = 0;
      // The program is tested before item 0 is read, because only the manager's item 0 is a
      // fullword; that of _CODESET is read as one byte.
      if (std::string(zk_record_program(c)) != kManager) continue;
      std::memcpy(&f, item(c, 0).data(), 4);
      if (f == function) out.push_back(c);
    }
    return out;
  }
  // A big-endian request of verb whose units are given, the last with the end bit; the units'
  // addresses in *at.
  void run(Request& r, const std::vector<std::vector<unsigned char>>& units,
           std::vector<unsigned char*>* at = nullptr) {
    // There must be at least one unit, since the end bit is set through list.back().
    std::vector<Request::Stored> list(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
      const uint32_t address = r.raw(units[i]);
      if (at) at->push_back(reinterpret_cast<unsigned char*>(uintptr_t{address}));
      r.put_word(list[i].bytes, address);
    }
    // The end bit is the high-order bit of the entry's first byte. It is set after put_word has
    // stored the address, which would overwrite it, and before the entries are handed to the
    // request.
    list.back().bytes[0] |= 0x80;
    r.stored_entries(list);
    cobcall("DYNALC99", 7, r.argv());
  }
};

using Sequence = std::vector<std::pair<std::string, uint32_t>>;
const std::string kManagerName = "MVS_JOB_STEP_RESOURCE_MGR";

TEST_F(Dynalc99Exec, AFaultyInformationRequestIsNotCarriedOut) {
  Request r(arena, kDyModeBigEndian, 7);
  // Unit 1 is valid. Unit 2 has a 7-character value and unit 3 a 3-character one, so each message
  // gives the length, the unit's position and its key, and the summary counts 2.
  run(r, {dytest::unit_bytes(0x0001, 1, {{"DD1"}}), dytest::unit_bytes(0x0004, 1, {{"1234567"}}),
          dytest::unit_bytes(0x0007, 1, {{"ABC"}})});
  EXPECT_EQ(messages(), (std::vector<Message>{{"DYA0102", "00007", "000000002", "0004"},
                                              {"DYA0102", "00003", "000000003", "0007"},
                                              {"DYA0127", "00000002"}}));
  EXPECT_EQ(r.s99error(), kDyReasonInvalid);
  EXPECT_EQ(r.word15(), 12u);
  // Not even functions 1 and X'0D', which frame an executed request, may appear in the log.
  for (size_t c = 0; c < zk_record_calls(); ++c) {
    EXPECT_EQ(std::string(zk_record_program(c)), "DYNAMSG");
  }
}

TEST_F(Dynalc99Exec, AnEbcdicAllocationCallsTheManagerInOrder) {
  Request r(arena, kDyModeBigEndian, 1);
  r.ebcdic = 1;
  run(r, {dytest::unit_bytes(0x0001, 1, {{"\xD4\xE8\xC4\xC4"}})});  // MYDD
  EXPECT_EQ(r.word15(), 0u);
  EXPECT_EQ(sequence(), (Sequence{{"_CODESET", 0},  // the reserved-name test
                                  {kManagerName, 1},
                                  {"_CODESET", 0},
                                  {kManagerName, 0x24},
                                  {kManagerName, 0x13},
                                  {kManagerName, 0x15},
                                  {kManagerName, 0x25},
                                  {kManagerName, 0x0D}}));
  // Call 2 is the second _CODESET call, after the reserved-name test and function 1. The length 4
  // is explicit because the literal starts with zero bytes and would otherwise give an empty
  // string.
  EXPECT_EQ(item(2, 1), std::string("\0\0\x5E\x5C", 4)) << "the text part";
  const size_t check = manager_calls(0x24).at(0);
  EXPECT_EQ(item(check, 1).substr(12, 8), "MYDD    ") << "native at offset 12";
}

TEST_F(Dynalc99Exec, TheManagerSeesTheUnquotedNameAndTheVolumes) {
  const std::string name(44, 'D');
  Request r(arena, kDyModeBigEndian, 1);
  // The quoted value is 46 characters long; the manager must receive the 44 between the quotes.
  run(r, {dytest::unit_bytes(0x0002, 1, {{"'" + name + "'"}}),
          dytest::unit_bytes(0x0010, 2, {{"VOL001"}, {"VOL002"}})});
  const size_t check = manager_calls(0x24).at(0);
  EXPECT_EQ(item(check, 3), name) << "44 characters, then the zero byte";
  EXPECT_EQ(item(check, 4).size(), 368u);
  EXPECT_EQ(item(check, 5), "VOL001VOL002");
}

TEST_F(Dynalc99Exec, ARefusedGenerationCallsOnlyTheFirstAndLastFunctions) {
  Request r(arena, kDyModeBigEndian, 1);
  // The value passes validation, so no message is sent and function 1 is called. The refusal comes
  // during execution, which still has to end with function X'0D'.
  run(r, {dytest::unit_bytes(0x0003, 1, {{"+256"}})});
  EXPECT_EQ(r.word15(), 12u);
  EXPECT_EQ(r.s99error(), kDyReasonRefused);
  EXPECT_EQ(sequence(), (Sequence{{kManagerName, 1}, {kManagerName, 0x0D}}));
}

TEST_F(Dynalc99Exec, AMissingCatalogEntryLeavesTheReturnUnitAlone) {
  Request r(arena, kDyModeBigEndian, 1);
  std::vector<unsigned char*> at;
  run(r,
      {dytest::unit_bytes(0x800F, 1, {{"MODEL.DS"}}),
       dytest::unit_bytes(0x0055, 1, {{"CALLER??"}})},
      &at);
  EXPECT_EQ(r.word15(), 4u);
  EXPECT_EQ(r.s99error(), kDyReasonNotFound);
  // A unit's first value starts 6 bytes in, after the key, count and LEN of 2 bytes each. at[1] is
  // the X'0055' unit, whose 8 characters must survive.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(at[1]) + 6, 8), "CALLER??");
  EXPECT_EQ(sequence(), (Sequence{{kManagerName, 1}, {"MVSCATIO", 0}, {kManagerName, 0x0D}}));
  EXPECT_EQ(item(1, 0), "GU  ");
  // The 8-character name is padded with blanks to 44.
  EXPECT_EQ(item(1, 1), "MODEL.DS" + std::string(36, ' '));
}

TEST_F(Dynalc99Exec, ALongNameTheManagerLeavesIsCutToTheUnit) {
  mvs_rm_script(0x15, 0);
  // The manager leaves 60 characters, 16 more than the return unit's LEN of 44 allows.
  mvs_rm_script_text(0x15, 20, std::string(60, 'N').c_str());
  Request r(arena, kDyModeBigEndian, 1);
  std::vector<unsigned char*> at;
  // The value carries 49 bytes under a LEN of 44, so AFTER lies just beyond the unit's room and
  // shows any write past it.
  run(r, {dytest::unit_bytes(0x0056, 1, {{std::string(44, '?') + "AFTER", 44}})}, &at);
  EXPECT_EQ(r.word15(), 0u);
  EXPECT_EQ(at[0][4], 0);
  EXPECT_EQ(at[0][5], 44);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(at[0]) + 6, 49), std::string(44, 'N') + "AFTER");
}

TEST_F(Dynalc99Exec, TheReleaseLoopEndsAfterTenThousandCalls) {
  mvs_rm_script(0x16, 10035);
  Request r(arena, kDyModeBigEndian, 2);
  run(r, {dytest::unit_bytes(0x0001, 1, {{"MYDD"}})});
  // No answer to function 9 ends the loop here, so the count of its calls must equal the limit
  // exactly.
  EXPECT_EQ(manager_calls(9).size(), dyrm::kMaxReleaseCalls);
  EXPECT_EQ(r.word15(), 4u);
  EXPECT_EQ(r.s99error(), kDyReasonResult);
  // Bytes 6 and 7 of the request block are S99INFO.
  EXPECT_EQ(r.block()[6] << 8 | r.block()[7], 0);
  EXPECT_EQ(sequence().back(), (std::pair<std::string, uint32_t>{kManagerName, 0x0D}));
}

TEST_F(Dynalc99Exec, ADeconcatenationIsCheckedButNotCarriedOut) {
  Request r(arena, kDyModeBigEndian, 4);
  run(r, {dytest::unit_bytes(0x0001, 1, {{"MYDD"}})});
  std::string name = "Deconcatenate Data Sets";
  // The insert has a fixed width of 31, so the 23-character verb name gets 8 trailing blanks.
  name.resize(31, ' ');
  EXPECT_EQ(messages(), (std::vector<Message>{{"DYA0132", name}}));
  EXPECT_EQ(r.word15(), 4u);
  EXPECT_EQ(r.s99error(), kDyReasonResult);
  EXPECT_EQ(sequence(), (Sequence{{kManagerName, 1}, {"DYNAMSG", 0}, {kManagerName, 0x0D}}));
}

TEST_F(Dynalc99Exec, ExpirationDatesThroughTheIntrinsicFunctions) {
  mvs_rm_script(1, 0);
  // Function 1 leaves 20 at offset 76 of its block. With it, the value 24001 is day 001 of 2024,
  // which the block for function X'24' must hold as 20240101.
  mvs_rm_script_bytes(1, 76, "20", 2);
  Request r(arena, kDyModeBigEndian, 1);
  run(r, {dytest::unit_bytes(0x0022, 1, {{"24001"}})});
  EXPECT_EQ(r.word15(), 0u);
  EXPECT_EQ(item(manager_calls(0x24).at(0), 1).substr(156, 8), "20240101");

  Request refused(arena, kDyModeBigEndian, 1);
  // 2023 is not a leap year and has no day 366. The value is well formed, so the reason is the
  // refusal of execution and not that of validation.
  run(refused, {dytest::unit_bytes(0x006D, 1, {{"2023366"}})});
  EXPECT_EQ(refused.word15(), 12u);
  EXPECT_EQ(refused.s99error(), kDyReasonRefused);
}

}  // namespace
