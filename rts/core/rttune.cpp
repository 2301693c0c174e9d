// Tunables: the records in their fixed slot order, the index, the block and its defaults, the
// setter and the COBOL-callable reader.
#include "rts/core/rttune.h"
#include "rts/core/rtbytes.h"

#include <cstdlib>
#include <cstring>

#include "cobconfig.h"
#include "rts/core/owlowmem.h"
#include "rts/core/rterror.h"

// Settings live in one block at fixed offsets, and a constant table of records says where each
// value lies, what type it has and which values it takes. The compiler builds the table, the
// pointer index over it and the default block. The setters by name and by slot look a record up in
// the index and end in rt_tunable_set, which checks index and value before it writes to the block
// passed in. The reader for COBOL callers takes a name the same way but reads the live block,
// rt_config_block. Save and restore copy that block whole.
RT_MODULE_VERSION("rttune");

namespace {

// Only the low part of this, kTuneBoolean, lies under kTuneTypeMask; the mark lies outside it, so
// a type test still sees plain 2.
constexpr uint32_t kBool = kTuneBoolean | kTuneBooleanMark;
constexpr uint32_t kR1 = kTuneReader1;
constexpr uint32_t kR2 = kTuneReader2;
// The largest value an int32_t field of the block can hold.
constexpr uint32_t kMax31 = 2147483647;
// Bit-field records name this slot as their base, so slot 37 must stay the 26-element character
// array at offset 270. records_fit_block stops the build if its offset no longer agrees with
// theirs.
constexpr uint32_t kLetters = 37;  // the slot of the letter switches

// The range fields stay 0 because rt_tunable_set compares a boolean with 1 itself. It does not
// call rt_tunable_value_valid, which would accept only 0 for such a record.
constexpr TunableRecord boolean(const char* name, uint32_t offset, uint32_t extra = 0) {
  return {name, kBool | extra, offset, 0, 0, 0, 0, 0};
}
constexpr TunableRecord integer(const char* name, uint32_t offset, uint32_t min, uint32_t max,
                                uint32_t step, uint32_t extra = 0) {
  return {name, kTuneInteger | extra, offset, min, max, step, 0, 0};
}
constexpr TunableRecord text(const char* name, uint32_t offset) {
  return {name, kTuneText, offset, 0, 0, 0, 0, 0};
}
constexpr TunableRecord character(const char* name, uint32_t offset) {
  return {name, kTuneText | kTuneChar, offset, 0, 0, 0, 0, 0};
}
// The caller gives the number of elements, the record keeps the highest index: 26 elements give
// count 25. set_bit_field holds the byte index of a letter against that count.
constexpr TunableRecord char_array(uint32_t offset, uint32_t elements) {
  return {nullptr, kTuneText | kTuneChar | kTuneArray | kTuneNoName, offset, 0, 0, 0, elements - 1, 0};
}
// Turns a finished scalar record into an array record; r is passed by value, so the argument is
// unchanged. elements must be at least 1, since 0 would wrap the unsigned count.
constexpr TunableRecord array(TunableRecord r, uint32_t elements) {
  r.flags |= kTuneArray;
  r.count = elements - 1;
  return r;
}
// A setting kept in letter switch `letter`: a boolean at bit `bit`, or a 2-bit integer at shift.
constexpr TunableRecord letter_bit(const char* name, uint32_t type, char letter, uint32_t bit,
                                   uint32_t extra) {
  // For console_size, letter 'C' and bit 4, byte is 2: the offset becomes 272, minimum 37, maximum
  // 2 and step 4. The value thus occupies bits 4 and 5 of that byte. kTuneNoName keeps
  // rt_tunable_find from returning the record although it has a name, so it is reached by slot.
  const uint32_t byte = static_cast<uint32_t>(letter - 'A');
  return {name, type | kTuneBitField | kR1 | kTuneNoName | extra, 270 + byte, kLetters, byte, bit, 0, 0};
}
constexpr TunableRecord kEmpty{};

// Indexed by slot; the slots whose index entry is null are kEmpty here.
constexpr TunableRecord kRecords[kTunableSlots] = {
    boolean("same_proc_excl_detection", 384),                                   // 0
    kEmpty,                                                                     // 1
    integer("isam_block_size", 40, 512, 4096, 2, kTunePower),                   // 2
    integer("lock_mode", 112, 0, 4, 1),                                         // 3
    boolean("noretry_on_decl", 370),                                            // 4
    boolean("skip_on_lock", 298),                                               // 5
    boolean("long_filenames", 388),                                             // 6
    boolean("cobol_locking", 389),                                              // 7
    boolean("optimized_seeks", 390),                                            // 8
    integer("max_file_handles", 36, 20, 65535, 1),                              // 9
    boolean("command_line_linkage", 391),                                       // 10
    boolean("arguments_are_initial", 392, kR1),                                 // 11
    boolean("command_line_accept", 297, kR1),                                   // 12
    boolean("cobconfig_error_report", 380),                                     // 13
    integer("program_search_order", 56, 1, 4, 1, kR1),                         // 14
    boolean("entry_point_mapper", 268),                                         // 15
    boolean("environment_mapper", 378),                                         // 16
    boolean("program_environment_mapper", 269),                                 // 17
    boolean("case_sensitivity", 296),                                           // 18
    integer("shared_memory_segment_size", 100, 8192, kTuneNoLimit, 1, kR1),     // 19
    boolean("bll_cell_address_check", 400),                                     // 20
    kEmpty,                                                                     // 21
    array(boolean("zkpm_logging", 374), 3),                                     // 22
    integer("dynamic_dictionary_limit", 60, 0, kMax31, 1),                      // 23
    integer("dynamic_memory_limit", 116, 0, kMax31, 1, kR1),                    // 24
    kEmpty,                                                                     // 25
    integer("pc_mono_palette", 124, 0, 1, 1),                                   // 26
    kEmpty,                                                                     // 27
    array(integer("signal_regime", 132, 0, 2, 1), 23),                          // 28
    integer("core_on_error", 224, 0, 255, 1),                                   // 29
    integer("debug_on_error", 228, 0, 255, 1),                                  // 30
    text("debugger_command", 4),                                                // 31
    character("filename_quote_char", 366),                                      // 32
    character("filename_escape_char", 299),                                     // 33
    integer("current_day", 240, 1, 31, 1, kR1 | kR2),                           // 34
    integer("current_month", 244, 1, 12, 1, kR1 | kR2),                         // 35
    integer("current_year", 248, 1900, kMax31, 1, kR1 | kR2),                   // 36
    char_array(270, 26),                                                        // 37
    integer("mvs_control_block_size", 48, 0, kMax31, 1),                        // 38
    integer("sort_memory", 260, 0, kMax31, 1, kR1 | kTuneNoName),               // 39
    array(boolean("cobol_switch", 300, kR1 | kTuneNoName), 64),                 // 40
    char_array(402, 26),                                                        // 41
    integer("default_cancel_mode", 64, 0, 1, 1, kR1),                           // 42
    letter_bit("nulls_in_ls_files", kBool, 'N', 0, 0),                          // 43
    letter_bit("stable_sort", kBool, 'S', 0, 0),                                // 44
    letter_bit("execute_error_int", kBool, 'E', 0, kR2),                        // 45
    letter_bit("suppress_divide_by_zero", kBool, 'O', 0, 0),                    // 46
    letter_bit("validate_numeric_fields", kBool, 'F', 0, 0),                    // 47
    letter_bit("ansi_debug_switch", kBool, 'D', 0, kR2),                        // 48
    letter_bit("console_size", kTuneInteger, 'C', 4, 0),                        // 49
    letter_bit("ansi_space_strip", kBool, 'A', 1, 0),                           // 50
    letter_bit("console_redirection", kBool, 'S', 5, 0),                        // 51
    letter_bit("errors_to_stderr", kBool, 'I', 2, 0),                           // 52
    integer("faultfind_level", 236, 0, 100000, 1),                              // 53
    text("faultfind_outfile", 8),                                               // 54
    integer("faultfind_recsize", 232, 0, 1024, 1),                              // 55
    boolean("keisen_white", 364),                                               // 56
    boolean("zkpm_access_cancelled_data", 365),                                 // 57
    array(integer("screen_attribute", 68, 0, 128, 2, kTunePower), 7),           // 58
    boolean("printer_redirection", 367),                                        // 59
    boolean("intra_process_record_locking", 368),                               // 60
    boolean("oc_compat_locking", 369),                                          // 61
    integer("multi_close_limit", 16, 0, 1500, 1),                               // 62
    boolean("win9x_shiftlock_fix", 371),                                        // 63
    boolean("sync_network_file_time", 372),                                     // 64
    boolean("program_search_intgnt", 373),                                      // 65
    integer("routine_table_size", 108, 0, 65535, 1),                            // 66
    boolean("entry_name_mapper", 377),                                          // 67
    integer("max_heaps", 264, 0, 65535, 1),                                     // 68
    integer("max_streams", 120, 0, 65535, 1),                                   // 69
    boolean("redir_stdin_is_recsq", 379),                                       // 70
    integer("screen_lines", 52, 0, 60, 1),                                      // 71
    integer("screen_cols", 256, 0, 132, 1),                                     // 72
    boolean("ansi_input_mode", 381, kR1),                                       // 73
    boolean("pipe_delay", 382),                                                 // 74
    boolean("mainframe_floating_point", 383, kR1),                              // 75
    integer("current_hour", 12, 0, 23, 1, kR1 | kR2),                           // 76
    integer("current_minute", 20, 0, 59, 1, kR1 | kR2),                         // 77
    integer("current_second", 96, 0, 59, 1, kR1 | kR2),                         // 78
    boolean("timewarp_dynamic", 385, kR1 | kR2),                                // 79
    boolean("datewarp_dynamic", 386, kR1 | kR2),                                // 80
    boolean("use_lock_wait", 387, kR1),                                         // 81
    {nullptr, kTuneInteger | kTuneNoName | kTuneSwitchSetter, 24, 0, kMax31, 1, 0, 0},  // 82
    integer("profile_behavior", 28, 0, 1, 1),                                   // 83
    integer("entry_point_mapper_search_order", 32, 0, 1, 1, kR1),               // 84
    integer("memory_strategy", 128, 0, kTuneNoLimit, 1, kR1),                   // 85
    integer("memory_free_check_size", 252, 1, kMax31, 1, kR1),                  // 86
    integer("faultfind_config", 44, 0, 1024, 1),                                // 87
    boolean("zkpm_external_data31", 393),                                       // 88
    boolean("no_zkredir", 394, kR1),                                            // 89
    boolean("entry_point_mapper_alias_exists_error", 395, kR1),                 // 90
    boolean("os_error_log", 396, kR1),                                          // 91
    boolean("remote_64bit_access", 397, kR1),                                   // 92
    boolean("error_on_duplicate_entry_point", 398, kR1),                        // 93
    kEmpty,                                                                     // 94
    boolean("device_name_detection", 399, kR1),                                 // 95
    integer("pipe_buffer_size", 104, 0, kMax31, 1),                             // 96
    kEmpty,                                                                     // 97
    boolean("faultfind_cache_enable", 401),                                     // 98
    text("core_filename", 0),                                                   // 99
};

// A record in use has a type in its flags, so zero flags can mark a free slot.
constexpr bool is_empty(const TunableRecord& r) { return r.flags == 0; }

// Bytes of one element of a record.
constexpr uint32_t element_size(const TunableRecord& r) {
  // Integers and text addresses take 4 bytes, booleans and single characters 1. kTuneChar must be
  // tested along with the type because characters share kTuneText with the addresses.
  const uint32_t type = r.flags & kTuneTypeMask;
  if (type == kTuneInteger || (type == kTuneText && !(r.flags & kTuneChar))) return 4;
  return 1;
}

// Checked by the compiler through the static_assert below. It proves that values end inside the
// block and that bit fields agree with their base array. It does not compare a record with the
// block member of the same name, so an offset has to be kept in step with RtsConfigBlock by hand.
constexpr bool records_fit_block() {
  for (const TunableRecord& r : kRecords) {
    if (is_empty(r)) continue;
    const uint32_t elements = (r.flags & kTuneArray) ? r.count + 1 : 1;
    // The end may equal the block size: the array at offset 402 with 26 one-byte elements ends at
    // 428, exactly the size of the block.
    if ((r.flags & kTuneBitField) == 0 && r.offset + elements * element_size(r) > sizeof(RtsConfigBlock))
      return false;
    // For stable_sort, letter 'S' gives byte index 18, and 270 + 18 must equal the record's own
    // offset, 288.
    if ((r.flags & kTuneBitField) != 0 && r.offset != kRecords[r.minimum].offset + r.maximum) return false;
  }
  return true;
}
static_assert(records_fit_block());


struct TunableIndex {
  const TunableRecord* slots[kTunableSlots];
};

// Empty slots become null here, so users of the index test a pointer and need not look at flags.
// The pointers refer to kRecords itself, which is what lets rt_tunable_index_of identify a record
// by its address.
constexpr TunableIndex make_index() {
  TunableIndex index{};
  for (int i = 0; i < kTunableSlots; ++i) index.slots[i] = is_empty(kRecords[i]) ? nullptr : &kRecords[i];
  return index;
}
constexpr TunableIndex kIndex = make_index();

constexpr RtsConfigBlock make_defaults() {
  // Everything not assigned below starts at 0, which for the three text slots means no text. The
  // values are stored directly and do not pass rt_tunable_value_valid, so a default may lie
  // outside the range that the setter accepts.
  RtsConfigBlock b{};
  // 0 is a valid hour, minute and second, so the default has to be another value; -1 compares as
  // 4294967295 and cannot come from the setter. Day, month and year can stay 0, because their
  // ranges start at 1, 1 and 1900.
  b.current_hour = b.current_minute = b.current_second = -1;
  b.max_file_handles = 255;
  b.program_search_order = 4;
  b.default_cancel_mode = 1;
  const int32_t attributes[7] = {8, 16, 64, 0, 128, 32, 0};
  for (int i = 0; i < 7; ++i) b.screen_attribute[i] = attributes[i];
  b.shared_memory_segment_size = 65536;
  b.routine_table_size = 255;
  b.lock_mode = 1;
  b.dynamic_memory_limit = 2147483647;
  b.max_streams = 4096;
  b.memory_strategy = 1;
  // Outside the range 0 to 255 of both records, so this default differs from an explicitly set 0.
  b.core_on_error = -1;
  b.debug_on_error = -1;
  b.faultfind_recsize = 128;
  b.memory_free_check_size = 100;
  b.max_heaps = 4096;
  // These bytes hold several settings each, so the value is a bit pattern. 1 in 'F', 'N' and 'O'
  // turns on bit 0, which validate_numeric_fields, nulls_in_ls_files and suppress_divide_by_zero
  // use; 4 in 'I' is bit 2, errors_to_stderr.
  b.letter_switches['F' - 'A'] = 1;
  b.letter_switches['I' - 'A'] = 4;
  b.letter_switches['K' - 'A'] = 1;
  b.letter_switches['M' - 'A'] = 1;
  b.letter_switches['N' - 'A'] = 1;
  b.letter_switches['O' - 'A'] = 1;
  b.filename_quote_char = '"';
  b.intra_process_record_locking = 1;
  b.win9x_shiftlock_fix = 1;
  b.cobconfig_error_report = 1;
  b.use_lock_wait = 1;
  b.long_filenames = 1;
  b.cobol_locking = 1;
  b.optimized_seeks = 1;
  b.entry_point_mapper_alias_exists_error = 1;
  b.device_name_detection = 1;
  b.bll_cell_address_check = 1;
  b.faultfind_cache_enable = 1;
  for (uint8_t& s : b.lower_switches) s = 1;
  return b;
}

uint8_t* block_bytes(RtsConfigBlock* block) { return reinterpret_cast<uint8_t*>(block); }

// Changes one or two bits of a byte that belongs to another record, the base array whose slot is
// in r->minimum. The base and the byte index are checked first, because the write goes through the
// base's offset and not through r->offset.
int set_bit_field(RtsConfigBlock* block, const TunableRecord* r, uint32_t index, uint32_t value) {
  const TunableRecord* base = rt_tunable_at(static_cast<int>(r->minimum));
  const uint32_t char_array = kTuneText | kTuneChar | kTuneArray;
  if (index != 0 || base == nullptr || (base->flags & char_array) != char_array ||
      (base->flags & kTuneTypeMask) != kTuneText || r->maximum > base->count)
    return 79;
  uint8_t& byte = block_bytes(block)[base->offset + r->maximum];
  if ((r->flags & kTuneTypeMask) == kTuneBoolean) {
    // A bit number above 7 would fall outside the byte. For errors_to_stderr the mask is 1 << 2 =
    // 4: value 1 ORs it in, value 0 clears it, and the other seven bits keep their state.
    if (value > 1 || r->step > 7) return 79;
    byte = static_cast<uint8_t>(value ? byte | 1u << r->step : byte & ~(1u << r->step));
    return 0;
  }
  // The shift may be at most 6 so that both bits stay in the byte. With console_size set to 2, the
  // mask 3 << 4 = 0x30 clears the old value and 2 << 4 = 0x20 is put in its place; without the
  // clearing, old and new bits would mix.
  if (value > 3 || r->step > 6) return 79;
  byte = static_cast<uint8_t>((byte & ~(3u << r->step)) | value << r->step);
  return 0;
}

// Called from rt_tunable_set, which has already checked index. The copy is made because the slot
// has room for only a 4-byte address, and the caller keeps ownership of its own string.
int set_text(RtsConfigBlock* block, const TunableRecord* r, uint32_t index, const char* text) {
  uint8_t* field = block_bytes(block) + r->offset + 4 * index;
  // Null removes the setting by storing a null address; nothing is allocated.
  if (text == nullptr) return ow_addr32_put(field, nullptr) ? 0 : 79;
  const size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(ow_low_alloc(size));
  if (copy == nullptr) return 105;
  // size includes the terminating zero, which rt_tunable_text and its callers depend on. The copy
  // is filled before its address goes into the slot.
  std::memcpy(copy, text, size);
  if (!ow_addr32_put(field, copy)) {
    // No slot refers to the new copy yet, so it can be freed here, unlike a copy whose address has
    // been stored.
    ow_low_free(copy);
    return 105;
  }
  return 0;
}

}  // namespace

// constinit makes the compiler fill both blocks, so they hold their defaults before any dynamic
// initialiser of the program runs. Constructors of static objects elsewhere may therefore read or
// set tunables.
constinit const RtsConfigBlock kRtsConfigDefaults = make_defaults();
constinit RtsConfigBlock rt_config_block = make_defaults();

// A linear search with strcmp, so name must be a zero-terminated string and not null.
const TunableRecord* rt_tunable_find(const char* name) {
  for (const TunableRecord* r : kIndex.slots) {
    // Some records carry a name and still have kTuneNoName, for example sort_memory in slot 39.
    // They are skipped here and set through rt_tunable_set_by_slot.
    if (r == nullptr || r->name == nullptr || (r->flags & kTuneNoName)) continue;
    if (std::strcmp(r->name, name) == 0) return r;
  }
  return nullptr;
}

// Compares addresses, not contents: a caller's copy of a record gives -1. The null test in the
// loop matters because a null argument would otherwise match the first empty slot, 1.
int rt_tunable_index_of(const TunableRecord* record) {
  for (int i = 0; i < kTunableSlots; ++i)
    if (kIndex.slots[i] != nullptr && kIndex.slots[i] == record) return i;
  return -1;
}

const TunableRecord* rt_tunable_at(int slot) {
  if (slot < 0 || slot >= kTunableSlots) return nullptr;
  return kIndex.slots[slot];
}

// Hands out the constant index itself, not a copy. Entries of empty slots are null, so a caller
// that walks the table must test each pointer.
const TunableRecord* const* rt_tunables_table(int* count) {
  *count = kTunableSlots;
  return kIndex.slots;
}

void rt_tunables_get(const TunableRecord* const** table, int* count) { *table = rt_tunables_table(count); }

int rt_tunable_last_index() { return kTunableSlots - 1; }

bool rt_tunable_value_valid(const TunableRecord* r, uint32_t value) {
  // The comparison is unsigned, so a negative number counts as a very large one. -1 is 4294967295
  // and fails against a maximum of 2147483647, but passes where the maximum is kTuneNoLimit, as in
  // memory_strategy.
  if (value < r->minimum || value > r->maximum) return false;
  if (r->flags & kTunePower) {
    // A power of two has a single bit set, so value & (value - 1) is 0: 1024 & 1023 is 0, while
    // 1536 & 1535 is 1024. Zero would pass that test too and is excluded separately, even where
    // the minimum is 0.
    if (r->step == 2) return value != 0 && (value & (value - 1)) == 0;
    // With a step of 0 or 1 the product below would never grow, and the loop would not end.
    if (r->step < 2) return false;
    // Starting at the square means that step 10 accepts 100 and 1000 but neither 1 nor 10. 64 bits
    // are needed: power is below 2^32 whenever it is multiplied, so the product fits, whereas 32
    // bits could wrap and miss the end of the loop.
    uint64_t power = uint64_t{r->step} * r->step;
    while (power < value) power *= r->step;
    return power == value;
  }
  // Keeps the remainder below from dividing by zero; such a record accepts its minimum alone.
  if (r->step == 0) return value == r->minimum;
  // value is at least the minimum at this point, so the subtraction cannot wrap.
  return (value - r->minimum) % r->step == 0;
}

int rt_tunable_set(RtsConfigBlock* block, const TunableRecord* r, uint32_t index, TunableValue value) {
  // Accepts only records of the table, whose offsets were checked at compile time. A null pointer
  // or a record built by the caller ends here, before anything is read through it.
  if (rt_tunable_index_of(r) < 0) return 79;
  // Must come before the range check, because minimum and maximum have another meaning in a bit
  // field. Those of console_size are 37 and 2, a range that no value could satisfy.
  if (r->flags & kTuneBitField) return set_bit_field(block, r, index, value.number);
  // count is the highest index, so it is itself allowed: signal_regime has 23 elements and takes 0
  // to 22.
  if (index > 0 && (!(r->flags & kTuneArray) || index > r->count)) return 79;
  uint8_t* bytes = block_bytes(block);
  switch (r->flags & kTuneTypeMask) {
    case kTuneInteger: {
      if (!rt_tunable_value_valid(r, value.number)) return 79;
      // index counts elements, not bytes: screen_attribute element 3 goes to 68 + 4 * 3 = 80.
      std::memcpy(bytes + r->offset + 4 * index, &value.number, 4);
      return 0;
    }
    case kTuneBoolean:
      if (value.number > 1) return 79;
      bytes[r->offset + index] = static_cast<uint8_t>(value.number);
      return 0;
    case kTuneText:
      // Characters and text addresses share a type, and this flag decides which member of value is
      // used. A character comes from number and fills one byte; a text comes from value.text.
      if (r->flags & kTuneChar) {
        if (value.number > 0xFF) return 79;
        bytes[r->offset + index] = static_cast<uint8_t>(value.number);
        return 0;
      }
      return set_text(block, r, index, value.text);
    default:
      return 79;
  }
}

// Reaches only records that can be found by name. A failed lookup and a refused value both give
// 79, so the result does not tell them apart.
int rt_tunable_set_by_name(RtsConfigBlock* block, const char* name, uint32_t index, TunableValue value) {
  const TunableRecord* r = rt_tunable_find(name);
  return r == nullptr ? 79 : rt_tunable_set(block, r, index, value);
}

int rt_tunable_set_by_slot(RtsConfigBlock* block, int slot, uint32_t index, TunableValue value) {
  const TunableRecord* r = rt_tunable_at(slot);
  return r == nullptr ? 79 : rt_tunable_set(block, r, index, value);
}

const char* rt_tunable_text(const RtsConfigBlock* block, const TunableRecord* r) {
  // A character record also has the type kTuneText, but its one byte is not an address. Including
  // kTuneChar in the mask makes the condition fail for it.
  RT_CHECK((r->flags & (kTuneTypeMask | kTuneChar)) == kTuneText);
  return static_cast<const char*>(ow_addr32_get(reinterpret_cast<const uint8_t*>(block) + r->offset));
}

void rt_config_save(RtsConfigBlock* saved) { *saved = rt_config_block; }

// Replaces the whole live block, so settings made since the save are lost, including ones
// unrelated to the program-specific configuration.
void rt_config_restore(const RtsConfigBlock* saved) { rt_config_block = *saved; }

// Looks the name up and writes the live value to result: 4 bytes for a number, boolean or
// character, and for a text as many bytes as length gives on entry. length is used for texts
// alone. Returns 0, or -1 when no record is found by that name. An array yields its element 0, as
// there is no index argument.
int zK_getrtsconf(const char* name, const void*, uint8_t* length, uint8_t* result) {
  // A COBOL name ends at a space or NUL, or after 31 characters; a longer name is cut there, so
  // it can match only a record whose whole name is those 31 characters.
  char cname[32];
  size_t n = 0;
  // At most 31 characters are read, so a name field of that width needs no terminator.
  // entry_point_mapper_search_order has exactly 31 and still fits with its zero. Letters are
  // copied unchanged, so a name in upper case finds no record.
  while (n < 31 && name[n] != ' ' && name[n] != '\0') {
    cname[n] = name[n];
    ++n;
  }
  cname[n] = '\0';
  const TunableRecord* r = rt_tunable_find(cname);
  if (r == nullptr) return -1;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&rt_config_block);
  const uint32_t type = r->flags & kTuneTypeMask;
  if (type == kTuneInteger && !(r->flags & kTuneBitField)) {
    uint32_t v;
    std::memcpy(&v, bytes + r->offset, 4);
    // The block keeps integers in native order, while the result is big-endian whatever the
    // machine: the default max_file_handles of 255 arrives as 00 00 00 FF.
    rt_put_be32(result, v);
    return 0;
  }
  if ((type == kTuneBoolean && !(r->flags & kTuneBitField)) ||
      (type == kTuneText && (r->flags & kTuneChar))) {
    // The single byte is widened to the same 4-byte form as an integer, so the default
    // filename_quote_char gives 34, the code of the double quote.
    rt_put_be32(result, bytes[r->offset]);
    return 0;
  }
  if (type == kTuneText) {
    // length goes both ways: on entry the size of result, on return the full length of the text.
    // With size 5 and the text core.out, result gets "core." and length becomes 8, which shows the
    // caller that the text was cut. No terminating zero is written.
    const uint32_t size = rt_get_be32(length);
    const char* text = rt_tunable_text(&rt_config_block, r);
    const size_t text_length = text != nullptr ? std::strlen(text) : 0;
    const size_t copied = text_length < size ? text_length : size;
    // text may be null when nothing is set, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (copied != 0) std::memcpy(result, text, copied);
    // copied never exceeds size, so the count cannot wrap. An unset text fills the entire result
    // with spaces.
    std::memset(result + copied, ' ', size - copied);
    rt_put_be32(length, static_cast<uint32_t>(text_length));
    return 0;
  }
  return 79;
}

// Reads the live block on each call, so the answer follows later sets and restores. Any non-zero
// byte is reported as 1.
int zK_GetFloatingPointFormat() { return rt_config_block.mainframe_floating_point ? 1 : 0; }

void rt_float_format_init() {
  const char* value = std::getenv("MAINFRAME_FLOATING_POINT");
  if (value == nullptr) return;
  // Writes straight to the live block. A block saved before this call holds the earlier setting,
  // and restoring it brings that back.
  rt_config_block.mainframe_floating_point =
      std::strcmp(value, "true") == 0 || std::strcmp(value, "TRUE") == 0 ? 1 : 0;
}
