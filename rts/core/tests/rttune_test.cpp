// Tunables: the slot table against the block layout, defaults, the reader, the setter's rules and
// texts in low storage.
#include "rts/core/rttune.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rts/core/owlowmem.h"

namespace {

// The expected place of a slot's field, taken from the block's declaration by the compiler and not
// from the tunable table, so the two can be checked against each other.
struct SlotLayout {
  int slot;
  size_t offset;  // offsetof the named field of the block
  size_t bytes;   // sizeof that field
};

#define FIELD(slot, f) SlotLayout{slot, offsetof(RtsConfigBlock, f), sizeof(RtsConfigBlock::f)}
// A field that is added, moved or resized in the block needs its tunable record changed too, and a
// new slot needs a line here. The numbers left out are the letter-switch slots 43 to 52 and the
// empty slots.
const SlotLayout kLayout[] = {
    FIELD(0, same_proc_excl_detection), FIELD(2, isam_block_size), FIELD(3, lock_mode),
    FIELD(4, noretry_on_decl), FIELD(5, skip_on_lock), FIELD(6, long_filenames),
    FIELD(7, cobol_locking), FIELD(8, optimized_seeks), FIELD(9, max_file_handles),
    FIELD(10, command_line_linkage), FIELD(11, arguments_are_initial),
    FIELD(12, command_line_accept), FIELD(13, cobconfig_error_report),
    FIELD(14, program_search_order), FIELD(15, entry_point_mapper), FIELD(16, environment_mapper),
    FIELD(17, program_environment_mapper), FIELD(18, case_sensitivity),
    FIELD(19, shared_memory_segment_size), FIELD(20, bll_cell_address_check),
    FIELD(22, zkpm_logging), FIELD(23, dynamic_dictionary_limit), FIELD(24, dynamic_memory_limit),
    FIELD(26, pc_mono_palette), FIELD(28, signal_regime), FIELD(29, core_on_error),
    FIELD(30, debug_on_error), FIELD(31, debugger_command), FIELD(32, filename_quote_char),
    FIELD(33, filename_escape_char), FIELD(34, current_day), FIELD(35, current_month),
    FIELD(36, current_year), FIELD(37, letter_switches), FIELD(38, mvs_control_block_size),
    FIELD(39, sort_memory), FIELD(40, cobol_switch), FIELD(41, lower_switches),
    FIELD(42, default_cancel_mode), FIELD(53, faultfind_level), FIELD(54, faultfind_outfile),
    FIELD(55, faultfind_recsize), FIELD(56, keisen_white), FIELD(57, zkpm_access_cancelled_data),
    FIELD(58, screen_attribute), FIELD(59, printer_redirection),
    FIELD(60, intra_process_record_locking), FIELD(61, oc_compat_locking),
    FIELD(62, multi_close_limit), FIELD(63, win9x_shiftlock_fix), FIELD(64, sync_network_file_time),
    FIELD(65, program_search_intgnt), FIELD(66, routine_table_size), FIELD(67, entry_name_mapper),
    FIELD(68, max_heaps), FIELD(69, max_streams), FIELD(70, redir_stdin_is_recsq),
    FIELD(71, screen_lines), FIELD(72, screen_cols), FIELD(73, ansi_input_mode),
    FIELD(74, pipe_delay), FIELD(75, mainframe_floating_point), FIELD(76, current_hour),
    FIELD(77, current_minute), FIELD(78, current_second), FIELD(79, timewarp_dynamic),
    FIELD(80, datewarp_dynamic), FIELD(81, use_lock_wait), FIELD(82, switch_setter),
    FIELD(83, profile_behavior), FIELD(84, entry_point_mapper_search_order),
    FIELD(85, memory_strategy), FIELD(86, memory_free_check_size), FIELD(87, faultfind_config),
    FIELD(88, zkpm_external_data31), FIELD(89, no_zkredir),
    FIELD(90, entry_point_mapper_alias_exists_error), FIELD(91, os_error_log),
    FIELD(92, remote_64bit_access), FIELD(93, error_on_duplicate_entry_point),
    FIELD(95, device_name_detection), FIELD(96, pipe_buffer_size),
    FIELD(98, faultfind_cache_enable), FIELD(99, core_filename),
};
#undef FIELD

// The letter-switch settings: slot, letter, bit (boolean) or shift (2-bit integer).
struct LetterBit {
  int slot;
  char letter;
  uint32_t bit;
};
// Slots 44 and 51 share the byte of letter S, at bits 0 and 5, so setting one must keep the other.
// Slot 49 is the one 2-bit integer: shift 4 means it occupies bits 4 and 5 of C.
const LetterBit kLetterBits[] = {
    {43, 'N', 0}, {44, 'S', 0}, {45, 'E', 0}, {46, 'O', 0}, {47, 'F', 0},
    {48, 'D', 0}, {49, 'C', 4}, {50, 'A', 1}, {51, 'S', 5}, {52, 'I', 2},
};

// Integers take 4 bytes, and so do texts, which are stored as 32-bit addresses; booleans and
// single characters take 1. The count of an array is its highest index, hence the added 1:
// screen_attribute has count 6, so 4 x 7 = 28 bytes.
size_t record_bytes(const TunableRecord* r) {
  const uint32_t type = r->flags & kTuneTypeMask;
  const size_t element = (type == kTuneInteger || (type == kTuneText && !(r->flags & kTuneChar))) ? 4 : 1;
  return element * ((r->flags & kTuneArray) ? r->count + 1 : 1);
}

std::string be_text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// Each test works on its own copy of the defaults, or restores the process block after it.
class TunableBlock : public ::testing::Test {
 protected:
  // saved_ guards the process block for tests that write to rt_config_block. block_ is a private
  // copy of the defaults and needs no restoring.
  void SetUp() override { rt_config_save(&saved_); }
  void TearDown() override { rt_config_restore(&saved_); }
  RtsConfigBlock block_ = kRtsConfigDefaults;
  RtsConfigBlock saved_;
};

TEST(TunableLayout, EverySlotMatchesItsFieldAndEmptySlotsAreNull) {
  // Ticks off each slot as it is accounted for, so that a slot found in none of the three groups
  // below is reported at the end.
  std::vector<bool> described(kTunableSlots, false);
  for (const SlotLayout& l : kLayout) {
    SCOPED_TRACE(l.slot);
    const TunableRecord* r = rt_tunable_at(l.slot);
    // Has to end the test on failure, since the next lines read through r.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->offset, l.offset);
    EXPECT_EQ(record_bytes(r), l.bytes);
    EXPECT_EQ(rt_tunable_index_of(r), l.slot);
    described[l.slot] = true;
  }
  for (const LetterBit& b : kLetterBits) {
    SCOPED_TRACE(b.slot);
    const TunableRecord* r = rt_tunable_at(b.slot);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->flags & kTuneBitField);
    EXPECT_TRUE(r->flags & kTuneNoName);
    EXPECT_EQ(r->minimum, 37u);
    // In a bit field the range members have another meaning: maximum is the letter's index and
    // step its bit or shift. For slot 51 that is 'S' - 'A' = 18 and 5.
    EXPECT_EQ(r->maximum, uint32_t(b.letter - 'A'));
    EXPECT_EQ(r->step, b.bit);
    EXPECT_EQ(r->offset, offsetof(RtsConfigBlock, letter_switches) + r->maximum);
    described[b.slot] = true;
  }
  // These numbers have no record, so code that walks the table must expect null entries between
  // valid ones.
  for (int slot : {1, 21, 25, 27, 94, 97}) {
    EXPECT_FALSE(described[slot]);
    EXPECT_EQ(rt_tunable_at(slot), nullptr) << slot;
    described[slot] = true;
  }
  for (int slot = 0; slot < kTunableSlots; ++slot) EXPECT_TRUE(described[slot]) << slot;
  // One past the end and below zero answer null too, so callers may pass an unchecked slot number.
  EXPECT_EQ(rt_tunable_at(100), nullptr);
  EXPECT_EQ(rt_tunable_at(-1), nullptr);
  EXPECT_EQ(rt_tunable_last_index(), 99);
}

// A count of 2 means that two records overlap, and 0 means that a byte of the block cannot be
// reached through any record. Padding between fields would also show up as 0.
TEST(TunableLayout, RecordsCoverEveryByteOfTheBlockOnce) {
  std::vector<int> owners(sizeof(RtsConfigBlock), 0);
  for (int slot = 0; slot < kTunableSlots; ++slot) {
    const TunableRecord* r = rt_tunable_at(slot);
    // Bit fields are skipped because their bytes already belong to slot 37, letter_switches, and
    // would be counted twice.
    if (r == nullptr || (r->flags & kTuneBitField)) continue;
    // at() throws when a record reaches past the end of the block, so an offset that is too large
    // fails here and does not write outside the vector.
    for (size_t i = 0; i < record_bytes(r); ++i) ++owners.at(r->offset + i);
  }
  for (size_t i = 0; i < owners.size(); ++i) EXPECT_EQ(owners[i], 1) << "byte " << i;
}

TEST(TunableLayout, TableAndLookUps) {
  int count = 0;
  const TunableRecord* const* table = rt_tunables_table(&count);
  EXPECT_EQ(count, 100);
  const TunableRecord* const* table2 = nullptr;
  int count2 = 0;
  rt_tunables_get(&table2, &count2);
  EXPECT_EQ(table2, table);
  EXPECT_EQ(count2, 100);
  EXPECT_EQ(table[9], rt_tunable_at(9));

  // The look-up compares case and gives null for records that carry the no-name flag, even when
  // the spelling is right. Those can be reached only by slot.
  EXPECT_EQ(rt_tunable_find("max_file_handles"), rt_tunable_at(9));
  EXPECT_EQ(rt_tunable_find("MAX_FILE_HANDLES"), nullptr);
  EXPECT_EQ(rt_tunable_find("sort_memory"), nullptr);     // no name look-up
  EXPECT_EQ(rt_tunable_find("stable_sort"), nullptr);     // bit field, no name look-up
  EXPECT_EQ(rt_tunable_find("no_such_tunable"), nullptr);
  EXPECT_EQ(rt_tunable_find(""), nullptr);
  // The index is found from the record's address, not its contents, so an identical copy does not
  // belong to the table.
  TunableRecord outside = *rt_tunable_at(9);
  EXPECT_EQ(rt_tunable_index_of(&outside), -1);
  EXPECT_EQ(rt_tunable_index_of(nullptr), -1);
}

TEST(TunableDefaults, ProcessBlockStartsAtTheDefaults) {
  // Holds only while the other tests leave rt_config_block as they found it, so a test that writes
  // to the process block should use the TunableBlock fixture.
  EXPECT_EQ(std::memcmp(&rt_config_block, &kRtsConfigDefaults, sizeof(RtsConfigBlock)), 0);
  const RtsConfigBlock& d = kRtsConfigDefaults;
  EXPECT_EQ(d.max_file_handles, 255);
  EXPECT_EQ(d.program_search_order, 4);
  EXPECT_EQ(d.shared_memory_segment_size, 65536);
  EXPECT_EQ(d.dynamic_memory_limit, 2147483647);
  EXPECT_EQ(d.core_on_error, -1);
  EXPECT_EQ(d.debug_on_error, -1);
  EXPECT_EQ(d.current_hour, -1);
  EXPECT_EQ(d.current_minute, -1);
  EXPECT_EQ(d.current_second, -1);
  EXPECT_EQ(d.current_day, 0);
  EXPECT_EQ(d.faultfind_recsize, 128);
  EXPECT_EQ(d.max_heaps, 4096);
  EXPECT_EQ(d.max_streams, 4096);
  EXPECT_EQ(d.memory_free_check_size, 100);
  EXPECT_EQ(d.routine_table_size, 255);
  EXPECT_EQ(d.filename_quote_char, '"');
  EXPECT_EQ(d.filename_escape_char, 0);
  const int32_t attributes[7] = {8, 16, 64, 0, 128, 32, 0};
  EXPECT_EQ(std::memcmp(d.screen_attribute, attributes, sizeof attributes), 0);
  const uint8_t letters[26] = {0, 0, 0, 0, 0, 1, 0, 0, 4, 0, 1, 0, 1, 1, 1};
  EXPECT_EQ(std::memcmp(d.letter_switches, letters, 26), 0);
  for (uint8_t s : d.lower_switches) EXPECT_EQ(s, 1);
  // The OR is zero only if all three text slots are empty.
  EXPECT_EQ(d.core_filename | d.debugger_command | d.faultfind_outfile, 0u);
  // Booleans that default on; every other boolean is off.
  const int on[] = {6, 7, 8, 13, 20, 60, 63, 81, 90, 95, 98};
  for (int slot = 0; slot < kTunableSlots; ++slot) {
    const TunableRecord* r = rt_tunable_at(slot);
    // The letter-switch bits are left out here because the letters table above has already checked
    // their bytes.
    if (r == nullptr || (r->flags & kTuneTypeMask) != kTuneBoolean || (r->flags & kTuneBitField)) continue;
    const bool expect_on = std::find(std::begin(on), std::end(on), slot) != std::end(on);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&d) + r->offset;
    // Goes over every byte of the record, so each element of a boolean array is checked and not
    // just the first.
    for (size_t i = 0; i < record_bytes(r); ++i) EXPECT_EQ(bytes[i], expect_on ? 1 : 0) << slot;
  }
}

TEST_F(TunableBlock, ReaderAnswersNumbersBigEndian) {
  struct Case {
    const char* name;
    int rc;
    uint32_t value;
  };
  // Trailing blanks in a name are ignored but case is not. "entry_point_mapper_search_order" has
  // exactly 31 characters and still matches; the alias name has 37, and its cut form matches no
  // record. For an array the reader gives element 0, here 8.
  const Case cases[] = {
      {"max_file_handles", 0, 255},
      {"max_file_handles   ", 0, 255},
      {"MAX_FILE_HANDLES", -1, 0},
      {"sort_memory", -1, 0},
      {"stable_sort", -1, 0},
      {"no_such_tunable", -1, 0},
      {"core_on_error", 0, 0xFFFFFFFF},
      {"long_filenames", 0, 1},
      {"filename_quote_char", 0, '"'},
      {"screen_attribute", 0, 8},
      // Names are cut after 31 characters.
      {"entry_point_mapper_search_order", 0, 0},
      {"entry_point_mapper_alias_exists_error", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t result[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    uint8_t length[4] = {};
    EXPECT_EQ(zK_getrtsconf(c.name, nullptr, length, result), c.rc);
    // The result is compared only on success; nothing is expected of its contents after -1.
    if (c.rc == 0) {
      EXPECT_EQ(be32(result), c.value);
    }
  }
  uint8_t result[4];
  uint8_t length[4] = {};
  // Four different bytes make the order visible, which 255 or 1 would do less clearly.
  rt_config_block.max_file_handles = 0x01020304;
  ASSERT_EQ(zK_getrtsconf("max_file_handles", nullptr, length, result), 0);
  EXPECT_EQ(be_text(result, 4), std::string("\x01\x02\x03\x04", 4));
}

TEST_F(TunableBlock, ReaderCopiesTextPaddedAndGivesItsLength) {
  // The length field works both ways: the caller puts in the size of the result area, big-endian,
  // and gets back the length of the text.
  uint8_t length[4] = {0, 0, 0, 10};
  uint8_t result[10];
  std::memset(result, 'x', sizeof result);
  ASSERT_EQ(zK_getrtsconf("debugger_command ", nullptr, length, result), 0);
  EXPECT_EQ(be32(length), 0u);
  EXPECT_EQ(be_text(result, 10), std::string(10, ' '));

  ASSERT_EQ(rt_tunable_set_by_name(&rt_config_block, "debugger_command", 0, {0, "gdb -p"}), 0);
  // The capacity has to be set again before each call, because the previous one replaced it with
  // the text length, here 0.
  length[3] = 10;
  ASSERT_EQ(zK_getrtsconf("debugger_command", nullptr, length, result), 0);
  EXPECT_EQ(be32(length), 6u);
  EXPECT_EQ(be_text(result, 10), "gdb -p    ");

  // A text longer than the result: the result holds what fits, the length is the whole text's.
  uint8_t small[3];
  length[3] = 3;
  ASSERT_EQ(zK_getrtsconf("debugger_command", nullptr, length, small), 0);
  // A returned length above the capacity passed in, 6 against 3, is how a caller can tell that the
  // text was cut.
  EXPECT_EQ(be32(length), 6u);
  EXPECT_EQ(be_text(small, 3), "gdb");
}

TEST_F(TunableBlock, IntegerRangeStepAndPower) {
  struct Case {
    const char* name;
    uint32_t value;
    int rc;
  };
  // 1536 lies within the range and is a multiple of 512, but it is not a power of two, so it is
  // refused. A default need not be settable either: core_on_error starts at -1 and current_day at
  // 0, and the setter answers 79 to both.
  const Case cases[] = {
      {"isam_block_size", 512, 0},   {"isam_block_size", 1024, 0},  {"isam_block_size", 4096, 0},
      {"isam_block_size", 1000, 79}, {"isam_block_size", 8192, 79}, {"isam_block_size", 256, 79},
      {"isam_block_size", 1536, 79},
      {"max_file_handles", 20, 0},   {"max_file_handles", 19, 79},  {"max_file_handles", 65535, 0},
      {"max_file_handles", 65536, 79},
      // Compared unsigned: -1 is above every maximum except "no limit".
      {"core_on_error", 0xFFFFFFFF, 79}, {"core_on_error", 255, 0},
      {"memory_strategy", 0xFFFFFFFF, 0},
      {"shared_memory_segment_size", 8191, 79}, {"shared_memory_segment_size", 0x80000000, 0},
      {"current_year", 1899, 79},    {"current_year", 2024, 0},
      {"current_day", 0, 79},        {"current_day", 31, 0},        {"current_day", 32, 79},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
    RtsConfigBlock before = block_;
    const int rc = rt_tunable_set_by_name(&block_, c.name, 0, {c.value, nullptr});
    EXPECT_EQ(rc, c.rc);
    const TunableRecord* r = rt_tunable_find(c.name);
    uint32_t stored;
    // Reading 4 bytes is right because all names in the cases are integer records. Do not add a
    // boolean or character name here without changing this.
    std::memcpy(&stored, reinterpret_cast<uint8_t*>(&block_) + r->offset, 4);
    if (rc == 0) {
      EXPECT_EQ(stored, c.value);
    } else {
      // Compares the whole block, so a refused value must not have changed any other field either.
      EXPECT_EQ(std::memcmp(&before, &block_, sizeof block_), 0);
    }
  }
}

TEST(TunableRules, PowerOfAStepOtherThanTwoNeedsAnExponentOfTwoOrMore) {
  // After the name, flags and offset come minimum, maximum and step: here 0, no limit and 3.
  const TunableRecord r{"t", kTuneInteger | kTunePower, 0, 0, kTuneNoLimit, 3, 0, 0};
  EXPECT_FALSE(rt_tunable_value_valid(&r, 1));
  EXPECT_FALSE(rt_tunable_value_valid(&r, 3));
  EXPECT_TRUE(rt_tunable_value_valid(&r, 9));
  EXPECT_TRUE(rt_tunable_value_valid(&r, 27));
  EXPECT_FALSE(rt_tunable_value_valid(&r, 28));
  EXPECT_TRUE(rt_tunable_value_valid(&r, 3486784401u));  // 3^20, the largest below 2^32
  // The next power, 3^21, no longer fits in 32 bits, so the check has to come to an end and refuse
  // this value without being misled by a wrapped product.
  EXPECT_FALSE(rt_tunable_value_valid(&r, 0xFFFFFFFF));
  const TunableRecord stepped{"t", kTuneInteger, 0, 10, 100, 5, 0, 0};
  EXPECT_TRUE(rt_tunable_value_valid(&stepped, 15));
  // 16 is inside 10 to 100 and fails only because of the step of 5.
  EXPECT_FALSE(rt_tunable_value_valid(&stepped, 16));
}

TEST_F(TunableBlock, BooleansCharactersAndArrays) {
  EXPECT_EQ(rt_tunable_set_by_name(&block_, "long_filenames", 0, {0, nullptr}), 0);
  EXPECT_EQ(block_.long_filenames, 0);
  EXPECT_EQ(rt_tunable_set_by_name(&block_, "long_filenames", 0, {2, nullptr}), 79);
  // Index 0 is the only one accepted for a record that is not an array.
  EXPECT_EQ(rt_tunable_set_by_name(&block_, "long_filenames", 1, {1, nullptr}), 79);  // not an array
  EXPECT_EQ(rt_tunable_set_by_name(&block_, "filename_escape_char", 0, {'\\', nullptr}), 0);
  EXPECT_EQ(block_.filename_escape_char, '\\');

  // Arrays: element i at offset + element size x i; the count is the highest index.
  EXPECT_EQ(rt_tunable_set_by_name(&block_, "signal_regime", 22, {2, nullptr}), 0);
  EXPECT_EQ(block_.signal_regime[22], 2);
  EXPECT_EQ(block_.core_on_error, -1);  // the next field is untouched
  // signal_regime has 23 elements, so index 23 would fall on core_on_error. The index check is
  // what keeps a write inside its own field.
  EXPECT_EQ(rt_tunable_set_by_name(&block_, "signal_regime", 23, {1, nullptr}), 79);
  EXPECT_EQ(rt_tunable_set_by_name(&block_, "signal_regime", 0, {3, nullptr}), 79);
  EXPECT_EQ(rt_tunable_set_by_name(&block_, "zkpm_logging", 2, {1, nullptr}), 0);
  EXPECT_EQ(block_.zkpm_logging[2], 1);
  EXPECT_EQ(block_.entry_name_mapper, 0);
  EXPECT_EQ(rt_tunable_set_by_name(&block_, "zkpm_logging", 3, {1, nullptr}), 79);
  EXPECT_EQ(rt_tunable_set_by_name(&block_, "screen_attribute", 6, {64, nullptr}), 0);
  EXPECT_EQ(block_.screen_attribute[6], 64);
  EXPECT_EQ(rt_tunable_set_by_name(&block_, "screen_attribute", 6, {48, nullptr}), 79);
  // Unnamed records are reached by slot only.
  EXPECT_EQ(rt_tunable_set_by_slot(&block_, 40, 63, {1, nullptr}), 0);
  EXPECT_EQ(block_.cobol_switch[63], 1);
  EXPECT_EQ(rt_tunable_set_by_slot(&block_, 41, 25, {0, nullptr}), 0);
  // The default of every lower switch is 1, so a 0 here can only come from the call above.
  EXPECT_EQ(block_.lower_switches[25], 0);
  EXPECT_EQ(rt_tunable_set_by_slot(&block_, 82, 0, {7, nullptr}), 0);
  EXPECT_EQ(block_.switch_setter, 7);
}

TEST_F(TunableBlock, UnknownNamesAndEmptySlotsAreRefused) {
  const RtsConfigBlock before = block_;
  EXPECT_EQ(rt_tunable_set_by_name(&block_, "no_such_tunable", 0, {1, nullptr}), 79);
  EXPECT_EQ(rt_tunable_set_by_name(&block_, "Lock_Mode", 0, {1, nullptr}), 79);
  EXPECT_EQ(rt_tunable_set_by_name(&block_, "sort_memory", 0, {1, nullptr}), 79);
  EXPECT_EQ(rt_tunable_set_by_slot(&block_, 1, 0, {1, nullptr}), 79);
  EXPECT_EQ(rt_tunable_set_by_slot(&block_, 100, 0, {1, nullptr}), 79);
  // Same contents as slot 3 but another address. The setter refuses records from outside the
  // table, so an offset it has not vouched for is not written to.
  TunableRecord foreign = *rt_tunable_at(3);
  EXPECT_EQ(rt_tunable_set(&block_, &foreign, 0, {2, nullptr}), 79);
  EXPECT_EQ(std::memcmp(&before, &block_, sizeof block_), 0);
}

TEST_F(TunableBlock, BitFieldsChangeOnlyTheirBitsOfTheLetterSwitch) {
  // Bit 6 belongs to neither setting and must survive: 0x40 becomes 0x41 with bit 0, 0x61 with bit
  // 5, then 0x60 when bit 0 is cleared again.
  block_.letter_switches['S' - 'A'] = 0x40;
  EXPECT_EQ(rt_tunable_set_by_slot(&block_, 44, 0, {1, nullptr}), 0);  // stable_sort: S bit 0
  EXPECT_EQ(block_.letter_switches['S' - 'A'], 0x41);
  EXPECT_EQ(rt_tunable_set_by_slot(&block_, 51, 0, {1, nullptr}), 0);  // console_redirection: S bit 5
  EXPECT_EQ(block_.letter_switches['S' - 'A'], 0x61);
  EXPECT_EQ(rt_tunable_set_by_slot(&block_, 44, 0, {0, nullptr}), 0);
  EXPECT_EQ(block_.letter_switches['S' - 'A'], 0x60);
  EXPECT_EQ(rt_tunable_set_by_slot(&block_, 44, 0, {2, nullptr}), 79);

  // console_size: a 2-bit integer at shift 4 of C.
  block_.letter_switches['C' - 'A'] = 0xFF;
  // Starting from all ones shows that the old value is cleared first: 0xFF without bits 4 and 5 is
  // 0xCF, and 1 << 4 added gives 0xDF. Without the clearing the byte would stay 0xFF.
  EXPECT_EQ(rt_tunable_set_by_slot(&block_, 49, 0, {1, nullptr}), 0);
  EXPECT_EQ(block_.letter_switches['C' - 'A'], 0xDF);
  // 4 does not fit in two bits. It is refused and not masked, as a mask would store 0 or spill
  // into bit 6.
  EXPECT_EQ(rt_tunable_set_by_slot(&block_, 49, 0, {4, nullptr}), 79);
  EXPECT_EQ(block_.letter_switches['C' - 'A'], 0xDF);

  // errors_to_stderr is the level-2 bit of I.
  EXPECT_EQ(rt_tunable_set_by_slot(&block_, 52, 0, {0, nullptr}), 0);
  EXPECT_EQ(block_.letter_switches['I' - 'A'], 0);
  // A bit field has no elements, so an index other than 0 is an error even for a valid value.
  EXPECT_EQ(rt_tunable_set_by_slot(&block_, 52, 1, {1, nullptr}), 79);
}

// A mapping procedure that ignores MAP_32BIT and answers from above 4 GB.
void* high_map(void*, size_t length, int prot, int flags, int fd, long offset) {
  // The hint at 2^40 is only a wish to mmap, since MAP_FIXED is not given; dropping MAP_32BIT is
  // what allows the kernel to answer above 4 GB.
  void* hint = reinterpret_cast<void*>(uintptr_t{1} << 40);
  return mmap(hint, length, prot, flags & ~MAP_32BIT, fd, offset);
}

class LowText : public TunableBlock {
 protected:
  // The mapping procedure is process-wide. Left in place, it would make low allocations fail in
  // the tests that follow. The base TearDown must be called by hand because this one overrides it.
  void TearDown() override {
    ow_low_set_map_proc(nullptr);
    TunableBlock::TearDown();
  }
};

TEST_F(LowText, TextSlotsHoldLowAddressesOfCopies) {
  const TunableRecord* r = rt_tunable_find("faultfind_outfile");
  char source[] = "trace.out";
  ASSERT_EQ(rt_tunable_set(&block_, r, 0, {0, source}), 0);
  source[0] = 'X';  // the slot holds a copy
  const char* text = rt_tunable_text(&block_, r);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "trace.out");
  // The slot has 32 bits, so the copy has to lie below 4 GB for its address to be stored whole.
  EXPECT_LT(reinterpret_cast<uintptr_t>(text), uintptr_t{1} << 32);
  EXPECT_EQ(uintptr_t{block_.faultfind_outfile}, reinterpret_cast<uintptr_t>(text));
  // Ten bytes are the nine characters of the text and its closing zero.
  EXPECT_TRUE(ow_low_owns(text, 10));

  // The other text slots are untouched; a null text clears the slot.
  EXPECT_EQ(block_.core_filename, 0u);
  EXPECT_EQ(block_.debugger_command, 0u);
  ASSERT_EQ(rt_tunable_set_by_slot(&block_, 99, 0, {0, "core"}), 0);
  EXPECT_STREQ(rt_tunable_text(&block_, rt_tunable_at(99)), "core");
  ASSERT_EQ(rt_tunable_set_by_slot(&block_, 99, 0, {0, nullptr}), 0);
  EXPECT_EQ(block_.core_filename, 0u);
  EXPECT_EQ(rt_tunable_text(&block_, rt_tunable_at(99)), nullptr);
}

TEST_F(LowText, TextWithoutLowStorageIsRefusedAndTheSlotKept) {
  ASSERT_EQ(rt_tunable_set_by_name(&block_, "debugger_command", 0, {0, "old"}), 0);
  const uint32_t before = block_.debugger_command;
  // Installed only after "old" has been stored, because that first text still needs real low
  // storage.
  ow_low_set_map_proc(high_map);
  // 105 tells a lack of storage apart from 79, a refused name, index or value.
  EXPECT_EQ(rt_tunable_set_by_name(&block_, "debugger_command", 0, {0, "new"}), 105);
  EXPECT_EQ(block_.debugger_command, before);
  // The old text must still be readable, so it may not be given up before storage for its
  // successor has been obtained.
  EXPECT_STREQ(rt_tunable_text(&block_, rt_tunable_at(31)), "old");
}

TEST_F(TunableBlock, SaveAndRestoreBringBackTheBlockAndItsTexts) {
  ASSERT_EQ(rt_tunable_set_by_name(&rt_config_block, "core_filename", 0, {0, "first"}), 0);
  RtsConfigBlock saved;
  // The saved block holds the text only as a 32-bit address. Storing "second" must therefore not
  // free or overwrite "first", or the restored slot would refer to lost storage.
  rt_config_save(&saved);
  ASSERT_EQ(rt_tunable_set_by_name(&rt_config_block, "core_filename", 0, {0, "second"}), 0);
  ASSERT_EQ(rt_tunable_set_by_name(&rt_config_block, "lock_mode", 0, {3, nullptr}), 0);
  rt_config_restore(&saved);
  // lock_mode goes back to its default of 1, so plain numbers return along with the text.
  EXPECT_EQ(rt_config_block.lock_mode, 1);
  EXPECT_STREQ(rt_tunable_text(&rt_config_block, rt_tunable_at(99)), "first");
}

TEST(LowStorage, BlocksAreBelowFourGigabytesAndAddressesAreChecked) {
  void* p = ow_low_alloc(100);
  ASSERT_NE(p, nullptr);
  // Checks the end of the block as well as its start, so every address inside it fits in 32 bits.
  EXPECT_LT(reinterpret_cast<uintptr_t>(p) + 100, uintptr_t{1} << 32);
  uint8_t field[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  // An address inside a block is accepted, not just its start; here it is 8 bytes in.
  ASSERT_TRUE(ow_addr32_put(field, static_cast<char*>(p) + 8));
  EXPECT_EQ(ow_addr32_get(field), static_cast<char*>(p) + 8);

  // An address that does not fit is refused, the field kept.
  int high = 0;
  // The address of a local is normally above 4 GB in a 64-bit process, but that is not guaranteed,
  // so the check is made only when it holds.
  if (reinterpret_cast<uintptr_t>(&high) >= uintptr_t{1} << 32) {
    EXPECT_FALSE(ow_addr32_put(field, &high));
    EXPECT_EQ(ow_addr32_get(field), static_cast<char*>(p) + 8);
  }
  ASSERT_TRUE(ow_addr32_put(field, nullptr));
  EXPECT_EQ(ow_addr32_get(field), nullptr);

  // A freed block's address, or one that never was low storage, reads back as null.
  ASSERT_TRUE(ow_addr32_put(field, p));
  // Reading an address back checks it against the blocks that are live at that moment. The bytes
  // in field do not change, yet they give null once the block is freed, and a second free reports
  // false.
  EXPECT_TRUE(ow_low_free(p));
  EXPECT_EQ(ow_addr32_get(field), nullptr);
  EXPECT_FALSE(ow_low_free(p));
  const uint32_t stray = 0x1000;
  EXPECT_EQ(ow_addr32_get(&stray), nullptr);
  EXPECT_EQ(ow_low_alloc(0), nullptr);
}

TEST(LowStorage, MemoryAboveFourGigabytesIsGivenBack) {
  ow_low_set_map_proc(high_map);
  EXPECT_EQ(ow_low_alloc(64), nullptr);
  // No fixture resets the procedure here, so the test does it itself. The allocation that follows
  // also shows that one failure does not block later ones.
  ow_low_set_map_proc(nullptr);
  void* p = ow_low_alloc(64);
  EXPECT_NE(p, nullptr);
  ow_low_free(p);
}

TEST_F(TunableBlock, FloatingPointFormatFromTheEnvironment) {
  struct Case {
    const char* value;  // null: unset
    uint8_t before, after;
  };
  // Only the spellings "true" and "TRUE" turn the format on. Any other value tried, including
  // "True", a trailing blank and the empty text, turns it off, while an unset variable keeps what
  // the block already held.
  const Case cases[] = {
      {"true", 0, 1}, {"TRUE", 0, 1}, {"True", 1, 0}, {"true ", 1, 0}, {"", 1, 0}, {nullptr, 1, 1}, {nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // Each row starts from the value opposite to the one expected, except for the unset rows,
    // where staying the same is the point.
    rt_config_block.mainframe_floating_point = c.before;
    if (c.value) setenv("MAINFRAME_FLOATING_POINT", c.value, 1); else unsetenv("MAINFRAME_FLOATING_POINT");
    rt_float_format_init();
    EXPECT_EQ(zK_GetFloatingPointFormat(), c.after);
  }
  // The fixture restores the block but not the environment, so the variable has to be removed
  // here.
  unsetenv("MAINFRAME_FLOATING_POINT");
}

}  // namespace
