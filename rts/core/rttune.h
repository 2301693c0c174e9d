// Tunables: the 100-slot index of setting records and the 428-byte run-time configuration block
// that holds every user-settable value of the run time at a fixed offset.
//
// Owns the records, the index and the block. Invariants: the slot order and every record's offset
// never change (the slot and the offset are part of the binary configuration format); every
// record's bytes lie inside the block; the three text slots (offsets 0, 4, 8) hold 0 or the 4-byte
// address of a zero-terminated copy in low storage (owlowmem.h), read back only through
// ow_addr32_get. Text copies are never freed, because a saved block may still name them.
// Locks: none. The block is written during initialisation and by the configuration modules,
// which serialise their own writers; readers read it unlocked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobconfig.h"
#include "rts/core/rtexport.h"

// One named setting. Held in the library's data; the name is a native pointer, the other fields
// keep their 32-bit widths.
struct TunableRecord {
  const char* name;   // lower case; null for an unnamed record
  uint32_t flags;     // kTune*
  uint32_t offset;    // place of the value in the block
  uint32_t minimum;   // bit field: the slot whose bytes hold the bit
  uint32_t maximum;   // 0xFFFFFFFF = no limit; bit field: the byte index within those bytes
  uint32_t step;      // bit field: the bit number (boolean) or the shift of a 2-bit field (integer)
  uint32_t count;     // array: the highest index
  uint32_t reserved;
};
static_assert(sizeof(TunableRecord) == 40);
static_assert(offsetof(TunableRecord, flags) == 8);
static_assert(offsetof(TunableRecord, count) == 28);

enum : uint32_t {
  kTuneTypeMask = 0xF,
  kTuneInteger = 1,
  kTuneBoolean = 2,
  kTuneText = 4,
  kTunePower = 0x100,
  kTuneChar = 0x200,
  kTuneBitField = 0x10000,
  kTuneBooleanMark = 0x1000000,
  kTuneArray = 0x2000000,
  kTuneNoName = 0x4000000,
  kTuneReader1 = 0x10000000,
  kTuneReader2 = 0x20000000,
  kTuneSwitchSetter = 0x40000000,
};

inline constexpr int kTunableSlots = 100;
inline constexpr uint32_t kTuneNoLimit = 0xFFFFFFFF;

// The run-time configuration block. Integers are 4 bytes in native order, booleans and characters
// 1 byte, texts a 4-byte low-storage address.
struct RtsConfigBlock {
  uint32_t core_filename;                  // 0
  uint32_t debugger_command;               // 4
  uint32_t faultfind_outfile;              // 8
  int32_t current_hour;                    // 12
  int32_t multi_close_limit;               // 16
  int32_t current_minute;                  // 20
  int32_t switch_setter;                   // 24
  int32_t profile_behavior;                // 28
  int32_t entry_point_mapper_search_order; // 32
  int32_t max_file_handles;                // 36
  int32_t isam_block_size;                 // 40
  int32_t faultfind_config;                // 44
  int32_t mvs_control_block_size;          // 48
  int32_t screen_lines;                    // 52
  int32_t program_search_order;            // 56
  int32_t dynamic_dictionary_limit;        // 60
  int32_t default_cancel_mode;             // 64
  int32_t screen_attribute[7];             // 68
  int32_t current_second;                  // 96
  int32_t shared_memory_segment_size;      // 100
  int32_t pipe_buffer_size;                // 104
  int32_t routine_table_size;              // 108
  int32_t lock_mode;                       // 112
  int32_t dynamic_memory_limit;            // 116
  int32_t max_streams;                     // 120
  int32_t pc_mono_palette;                 // 124
  int32_t memory_strategy;                 // 128
  int32_t signal_regime[23];               // 132
  int32_t core_on_error;                   // 224
  int32_t debug_on_error;                  // 228
  int32_t faultfind_recsize;               // 232
  int32_t faultfind_level;                 // 236
  int32_t current_day;                     // 240
  int32_t current_month;                   // 244
  int32_t current_year;                    // 248
  int32_t memory_free_check_size;          // 252
  int32_t screen_cols;                     // 256
  int32_t sort_memory;                     // 260
  int32_t max_heaps;                       // 264
  uint8_t entry_point_mapper;              // 268
  uint8_t program_environment_mapper;      // 269
  uint8_t letter_switches[26];             // 270, A-Z
  uint8_t case_sensitivity;                // 296
  uint8_t command_line_accept;             // 297
  uint8_t skip_on_lock;                    // 298
  uint8_t filename_escape_char;            // 299
  uint8_t cobol_switch[64];                // 300
  uint8_t keisen_white;                    // 364
  uint8_t zkpm_access_cancelled_data;      // 365
  uint8_t filename_quote_char;             // 366
  uint8_t printer_redirection;             // 367
  uint8_t intra_process_record_locking;    // 368
  uint8_t oc_compat_locking;               // 369
  uint8_t noretry_on_decl;                 // 370
  uint8_t win9x_shiftlock_fix;             // 371
  uint8_t sync_network_file_time;          // 372
  uint8_t program_search_intgnt;           // 373
  uint8_t zkpm_logging[3];                 // 374
  uint8_t entry_name_mapper;               // 377
  uint8_t environment_mapper;              // 378
  uint8_t redir_stdin_is_recsq;            // 379
  uint8_t cobconfig_error_report;          // 380
  uint8_t ansi_input_mode;                 // 381
  uint8_t pipe_delay;                      // 382
  uint8_t mainframe_floating_point;        // 383
  uint8_t same_proc_excl_detection;        // 384
  uint8_t timewarp_dynamic;                // 385
  uint8_t datewarp_dynamic;                // 386
  uint8_t use_lock_wait;                   // 387
  uint8_t long_filenames;                  // 388
  uint8_t cobol_locking;                   // 389
  uint8_t optimized_seeks;                 // 390
  uint8_t command_line_linkage;            // 391
  uint8_t arguments_are_initial;           // 392
  uint8_t zkpm_external_data31;            // 393
  uint8_t no_zkredir;                      // 394
  uint8_t entry_point_mapper_alias_exists_error;  // 395
  uint8_t os_error_log;                    // 396
  uint8_t remote_64bit_access;             // 397
  uint8_t error_on_duplicate_entry_point;  // 398
  uint8_t device_name_detection;           // 399
  uint8_t bll_cell_address_check;          // 400
  uint8_t faultfind_cache_enable;          // 401
  uint8_t lower_switches[26];              // 402, a-z
};
static_assert(sizeof(RtsConfigBlock) == 428);
static_assert(offsetof(RtsConfigBlock, max_heaps) == 264);
static_assert(offsetof(RtsConfigBlock, letter_switches) == 270);
static_assert(offsetof(RtsConfigBlock, cobol_switch) == 300);
static_assert(offsetof(RtsConfigBlock, lower_switches) == 402);

// The block of the process, initialised to the defaults; and the defaults themselves.
extern "C" ZK_API RtsConfigBlock rt_config_block;
extern const RtsConfigBlock kRtsConfigDefaults;

// The record whose name equals name exactly (no case folding), scanning from slot 0 and skipping
// unnamed records and records not found by name; null when none.
extern "C" ZK_API const TunableRecord* rt_tunable_find(const char* name);
// The slot (0-99) of a record, -1 when it is not one of the table's records.
extern "C" ZK_API int rt_tunable_index_of(const TunableRecord* record);
// The record of a slot; null for a slot outside 0-99 or an empty slot.
extern "C" ZK_API const TunableRecord* rt_tunable_at(int slot);
// The index of 100 record pointers; 100 is stored in *count.
extern "C" ZK_API const TunableRecord* const* rt_tunables_table(int* count);
extern "C" ZK_API void rt_tunables_get(const TunableRecord* const** table, int* count);
// 99, the last slot.
extern "C" ZK_API int rt_tunable_last_index();

// True when an integer value passes a record's rules: within [minimum, maximum] compared unsigned;
// with the power flag a power of two when the step is 2, else step^k with k of at least 2; without
// it (value - minimum) a multiple of the step.
bool rt_tunable_value_valid(const TunableRecord* record, uint32_t value);

// A value to set: number for an integer, a boolean (0 or 1), a character or a bit field; text
// (null = none) for a text record.
struct TunableValue {
  uint32_t number;
  const char* text;
};

// Sets element index of a record in block. An integer must pass rt_tunable_value_valid; a boolean
// must be 0 or 1; an index above 0 needs an array record and must not exceed its count; a bit-field
// record's base record must be a character array and its byte index within it; a boolean bit field
// sets or clears its bit, an integer one writes the value (0-3) at its shift. A text is copied into
// low storage and its address stored. Returns 0; 79 for a bad record, index or value; 105 when no
// low storage can be had for the copy (the slot keeps its old value). Allocates only for a text.
int rt_tunable_set(RtsConfigBlock* block, const TunableRecord* record, uint32_t index,
                   TunableValue value);
// The same for the record found by rt_tunable_find (79 when none) or at a slot (79 when empty).
int rt_tunable_set_by_name(RtsConfigBlock* block, const char* name, uint32_t index,
                           TunableValue value);
int rt_tunable_set_by_slot(RtsConfigBlock* block, int slot, uint32_t index, TunableValue value);

// The text of a text record in block, or null when none is set.
const char* rt_tunable_text(const RtsConfigBlock* block, const TunableRecord* record);

// Saved around program-specific configuration: a save is a copy of the block, a restore copies it
// back. The saved texts stay valid because text copies are never freed.
void rt_config_save(RtsConfigBlock* saved);
void rt_config_restore(const RtsConfigBlock* saved);

// Init hook: MAINFRAME_FLOATING_POINT "true" or "TRUE" turns mainframe_floating_point on, any
// other value off; unset leaves it.
void rt_float_format_init();
