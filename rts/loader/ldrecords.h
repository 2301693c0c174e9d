// The records that compiled programs, the program records and the loaders share: the program
// header a compiler emits, the program record the run time hangs on it, the entry record of the
// entry table with its loader operations, the status block of every program search, and the
// loader's per-thread area.
//
// Offsets are an interface with compiled code and with the loaders: each is asserted below. The
// 64-bit forms widen every address and monitor slot to 8 bytes; the other fields keep their width,
// and move only as far as the wider fields before them push them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rts/core/gpplist.h"
#include "rts/core/mmkey.h"

struct ContextDataArray;
struct EntryRecord;
struct FileNameRecord;
struct FsHandle;
struct FsStatInfo;
struct LoadedModule;
struct LoadStatus;
struct Monitor;
struct ProgramRecord;
struct ThreadContext;
struct ThreadRecord;

// --- Program header: emitted by the compiler in the module's data ----------------------------

struct ProgramHeader {
  const char* names;           // 0x00 program name, other entry names, then an empty name
  ProgramRecord* record;       // 0x08 null until the program is first entered
  void* const* executor_cell;  // 0x10 a cell the executor's fix-up reads (intermediate code)
  Monitor* monitor;            // 0x18 made on first entry
  Monitor* program_lock;       // 0x20 with kHdrProgramLock only
  void* cancel_entry;          // 0x28 the program's own cancel code, or null
  void* call_names;            // 0x30 the call-name table (cobkrnm.h)
  const void* collating;       // 0x38
  const char* currency_string; // 0x40
  uint8_t kind;                // 0x48 above 1: the module is reached through module_cell
  uint8_t hook_flags;          // 0x49
  uint8_t attributes;          // 0x4A
  uint8_t status_flags;        // 0x4B kHdrStatus* flags
  uint16_t compile_flags;      // 0x4C
  uint16_t subsystem_id;       // 0x4E
  uint32_t state;              // 0x50 kHdr* flags
  char cr_letters[2];          // 0x54 the letters edited for CR
  char db_letters[2];          // 0x56 the letters edited for DB
  char decimal_point;          // 0x58
  char separator;              // 0x59
  char currency_sign[2];       // 0x5A
  uint16_t paragraph_count;    // 0x5C
  uint16_t reserved_5e;        // 0x5E
  uint32_t switch_offset;      // 0x60
  uint8_t switch_length;       // 0x64
  uint8_t reserved_65;         // 0x65
  uint16_t load_state;         // 0x66
  uint32_t reserved_68;        // 0x68
  uint32_t hook_data;          // 0x6C
  LoadedModule** module_cell;  // 0x70
};
static_assert(offsetof(ProgramHeader, record) == 0x08 && offsetof(ProgramHeader, monitor) == 0x18 &&
              offsetof(ProgramHeader, program_lock) == 0x20 &&
              offsetof(ProgramHeader, cancel_entry) == 0x28 &&
              offsetof(ProgramHeader, call_names) == 0x30 && offsetof(ProgramHeader, kind) == 0x48 &&
              offsetof(ProgramHeader, compile_flags) == 0x4C &&
              offsetof(ProgramHeader, subsystem_id) == 0x4E && offsetof(ProgramHeader, state) == 0x50 &&
              offsetof(ProgramHeader, cr_letters) == 0x54 &&
              offsetof(ProgramHeader, db_letters) == 0x56 &&
              offsetof(ProgramHeader, decimal_point) == 0x58 &&
              offsetof(ProgramHeader, switch_offset) == 0x60 &&
              offsetof(ProgramHeader, load_state) == 0x66 && offsetof(ProgramHeader, hook_data) == 0x6C &&
              offsetof(ProgramHeader, module_cell) == 0x70 && sizeof(ProgramHeader) == 0x78);

// A program's entry code reads its header's record and state without the locks their writers
// hold (the record appears once, made under the save-area walk; the state's flags change under
// the program monitor), so those fields are written and read atomically.
inline ProgramRecord* hdr_record(const ProgramHeader* h) {
  return __atomic_load_n(&h->record, __ATOMIC_ACQUIRE);
}
inline uint32_t hdr_state(const ProgramHeader* h) { return __atomic_load_n(&h->state, __ATOMIC_ACQUIRE); }
inline void hdr_state_set(ProgramHeader* h, uint32_t flags) {
  __atomic_fetch_or(&h->state, flags, __ATOMIC_RELEASE);
}
inline void hdr_state_clear(ProgramHeader* h, uint32_t flags) {
  __atomic_fetch_and(&h->state, ~flags, __ATOMIC_RELEASE);
}

// State flags (ProgramHeader::state).
enum : uint32_t {
  kHdrExceptionByWorkArea = 0x03,
  kHdrCancelled = 0x04,       // on the cancelled list; set as emitted
  kHdrInitData = 0x08,        // data must be (re)initialised; set as emitted and by cancel
  kHdrAnnounce = 0x10,
  kHdrSwitchSecondBase = 0x20,
  kHdrProgramLock = 0x80,
  kHdrServerData = 0x300,     // 0x100 or 0x200: data registered with the server support
  kHdrPerContext = 0x2000,    // one data block per data context
};

// Load-state bits (ProgramHeader::load_state).
enum : uint16_t {
  kLoadCannotRun = 0x1FF8,
  kLoadNoInheritSubsystem = 0x0002,
  kLoadServerNoSubsystem = 0x4000,
};

inline constexpr uint8_t kHookProfiling = 0x40;  // ProgramHeader::hook_flags
// File-status flags of the header (ProgramHeader::attributes and ::status_flags).
inline constexpr uint8_t kHdrAttrNewerStatus = 0x04;     // attributes: the newer status set
inline constexpr uint8_t kHdrAttrCompleteBlocks = 0x10;  // attributes: definitions are whole blocks
inline constexpr uint8_t kHdrStatusTwoDigit = 0x10;      // status_flags: "9" statuses as two digits

// --- Program record: the run time's save area of a program -----------------------------------

// A program's keyboard settings, on its record's owner list: the function-key list (the program's
// own data item: result byte, then entries of a length byte and the key bytes, ended by length 0),
// the console's keyboard-table value and the kept keyboard-state bits.
struct KeyboardSettings {
  uint8_t* function_keys;  // 0 null: no list
  int32_t kbd_table;       // 8
  uint16_t state;          // 12
  uint16_t reserved;       // 14
};
static_assert(offsetof(KeyboardSettings, kbd_table) == 8 && offsetof(KeyboardSettings, state) == 12 &&
              sizeof(KeyboardSettings) == 16);

struct ProgramRecord {
  const char* base_name;          // 0x00 the header's first name
  const char* directory;          // 0x08 empty at first
  const char* extension;          // 0x10 empty at first
  void* load_header;              // 0x18 the EntryRecord or LoadedModule it was loaded from
  KeyboardSettings* keyboard_settings;  // 0x20 made by the first function-key request, or null
  ProgramHeader* header;          // 0x28
  ProgramRecord* next;            // 0x30 on its list
  ProgramRecord* prev;            // 0x38
  MemOwnerList cdc_owner;         // 0x40 holds the descriptor of the per-context data array
  MemOwnerList owned;             // 0x48 every other run-time block of the program
  void* tls_key;                  // 0x50 the program's thread-local storage, or null
  void* data;                     // 0x58 data area
  const void* dbcs_table;         // 0x60
  uint32_t active_frames;         // 0x68 frames of the program on other threads' chains
  uint32_t cancel_cleared;        // 0x6C cleared by cancel
  void* overlay_code_base;        // 0x70 code base of the segment in memory, other than 0
  void* code_base;                // 0x78 stored for announced programs (segment 0's code base)
  void* profile;                  // 0x80 the profiler's block of the program, or null
  void* executor_callback;        // 0x88 the executor's callback, stored by its fix-up
  ContextDataArray* cdc_data;     // 0x90 per-context data blocks
  ContextDataArray* cdc_procs;    // 0x98 per-context cancel-procedure lists
  // A generated-code program's loader fields.
  void* image;                    // 0xA0 the code block its file was loaded into
  void* entry_block;              // 0xA8 its entries (on the owner list)
  EntryRecord* main_entry;        // 0xB0
  uint32_t entry_count;           // 0xB8
  uint32_t flags;                 // 0xBC kRec* flags
  uint32_t data_length;           // 0xC0
  uint32_t screen_attribute;      // 0xC4 default attribute of the cells the program writes
  uint8_t screen_mode;            // 0xC8 bit 0: writing characters keeps the attributes
  uint8_t reserved_c9[3];         // 0xC9
  uint8_t initialised;            // 0xCC 1 once the data was initialised
  uint8_t jump_state;             // 0xCD saved and restored by the long jumps; the resident segment
  uint8_t fill;                   // 0xCE fill byte of the data area
  uint8_t reserved_cf;            // 0xCF
  GpPriorityList cancel_procs;    // 0xD0 programs without per-context data
  GpPriorityList free_procs;      // 0xE0 run at final release
  uint32_t data_base_offset;      // 0xF0
  uint16_t adis_item;             // 0xF4 the ADIS item number, 0xFFFF none
  uint8_t adis_flags;             // 0xF6 unused: a pending cursor position is kept per thread
  uint8_t reserved_f7;            // 0xF7
  void* adis_user_word;           // 0xF8 the ADIS user word (x"AB"), passed to every ADIS call
  // The thread that first entered the program counts its frames in owner_frames with plain
  // stores, being its only writer; other threads count in active_frames (rec_active_frames).
  ThreadContext* frame_owner;     // 0x100 null until a frame is counted
  uint32_t owner_frames;          // 0x108 frames of the program on frame_owner's chain
  uint32_t reserved_10c;          // 0x10C
  void* tail[1];                  // 0x110
};
static_assert(offsetof(ProgramRecord, load_header) == 0x18 &&
              offsetof(ProgramRecord, keyboard_settings) == 0x20 && offsetof(ProgramRecord, header) == 0x28 &&
              offsetof(ProgramRecord, next) == 0x30 && offsetof(ProgramRecord, cdc_owner) == 0x40 &&
              offsetof(ProgramRecord, owned) == 0x48 && offsetof(ProgramRecord, tls_key) == 0x50 &&
              offsetof(ProgramRecord, data) == 0x58 && offsetof(ProgramRecord, cancel_cleared) == 0x6C &&
              offsetof(ProgramRecord, overlay_code_base) == 0x70 &&
              offsetof(ProgramRecord, code_base) == 0x78 && offsetof(ProgramRecord, profile) == 0x80 &&
              offsetof(ProgramRecord, executor_callback) == 0x88 && offsetof(ProgramRecord, cdc_data) == 0x90 &&
              offsetof(ProgramRecord, cdc_procs) == 0x98 && offsetof(ProgramRecord, image) == 0xA0 &&
              offsetof(ProgramRecord, entry_block) == 0xA8 &&
              offsetof(ProgramRecord, main_entry) == 0xB0 &&
              offsetof(ProgramRecord, entry_count) == 0xB8 && offsetof(ProgramRecord, flags) == 0xBC &&
              offsetof(ProgramRecord, data_length) == 0xC0 &&
              offsetof(ProgramRecord, screen_attribute) == 0xC4 &&
              offsetof(ProgramRecord, screen_mode) == 0xC8 &&
              offsetof(ProgramRecord, initialised) == 0xCC &&
              offsetof(ProgramRecord, cancel_procs) == 0xD0 &&
              offsetof(ProgramRecord, free_procs) == 0xE0 &&
              offsetof(ProgramRecord, data_base_offset) == 0xF0 && sizeof(ProgramRecord) == 0x118);
static_assert(offsetof(ProgramRecord, adis_item) == 0xF4 && offsetof(ProgramRecord, adis_flags) == 0xF6 &&
              offsetof(ProgramRecord, adis_user_word) == 0xF8 &&
              offsetof(ProgramRecord, frame_owner) == 0x100 &&
              offsetof(ProgramRecord, tail) == 0x110);
inline constexpr uint16_t kRecAdisNoItem = 0xFFFF;

// The frames of the program on all threads' chains, as a thread other than the counting ones
// sees them.
inline uint32_t rec_active_frames(const ProgramRecord* r) {
  return __atomic_load_n(&r->active_frames, __ATOMIC_ACQUIRE) +
         __atomic_load_n(&r->owner_frames, __ATOMIC_ACQUIRE);
}

// Record flags (ProgramRecord::flags).
enum : uint32_t {
  kRecActiveAtTidy = 0x02,
  kRecKeyProvider = 0x40,     // the program is some run's keyboard provider (sh_session_run only)
  kRecNewContextData = 0x20,  // a per-context block was just made; monitor and walk still held
  kRecDivideByZeroCheck = 0x1000000,  // a typed-item division by zero may raise error 48
  kRecNumericReplaced = 0x40000000,   // typed-item IS NUMERIC uses the replacement tests
};

// --- Entry records of the entry table ---------------------------------------------------------

// A loader's operations on its entries; a null slot is not supported. Slots 2 and 7 are also
// called with a LoadedModule in place of an entry.
struct EntryOps {
  EntryRecord* (*resolve)(ThreadContext* ctx, EntryRecord* entry, FileNameRecord* name,
                          LoadStatus* status);                                             // 0
  // Told by the program records when a program found through this entry gets its record.
  void (*program_found)(ThreadContext* ctx, ProgramHeader* header, EntryRecord* entry);    // 1
  int (*cancel)(ThreadContext* ctx, void* entry, int mode);                                // 2
  int (*prepare_call)(ThreadContext* ctx, EntryRecord* entry, int* argc, uint32_t* options); // 3
  void* (*step_names)(ThreadContext* ctx, EntryRecord* entry, void* cursor);               // 4
  int (*attach_names)(ThreadContext* ctx, EntryRecord* entry, const char* names);           // 5
  ProgramRecord* (*program_record)(ThreadContext* ctx, EntryRecord* entry);                // 6
  EntryRecord* (*program_entry)(ThreadContext* ctx, void* entry, ProgramHeader* header);   // 7
  char* (*file_name)(EntryRecord* entry, char* buffer);                                    // 8
  void (*release_image)(ThreadContext* ctx, EntryRecord* entry);                            // 9
  // The program's stored image as a file, for the loaded-program driver: an open handle (null
  // when it cannot be opened), and the image's stat information (0, or an OsErrorCode).
  FsHandle* (*open)(EntryRecord* entry, uint32_t mode);                                     // 10
  int (*stat)(EntryRecord* entry, FsStatInfo* info);                                        // 11
  // Brings segment of a segmented program found through load_header (this entry) into memory.
  void (*overlay)(ThreadContext* ctx, EntryRecord* load_header, ProgramHeader* header,
                  int segment);                                                             // 12
};

// The fixed head of every entry record. Generated code reads the address and the top byte of the
// flags of a cached record; loaders keep their own words behind the head.
struct EntryRecord {
  const char* name;          // 0  in table form
  const char* qualifier;     // 8  lower-case extension, null or empty for none
  EntryRecord* next;         // 16 in the same bucket
  void* address;             // 24 what a caller jumps to
  const EntryOps* ops;       // 32
  uint32_t flags;            // 40 kEntry* flags
  uint32_t name_length;      // 44 bytes compared
  GpPriorityList* cancel_procs;  // 48 made on first use
  intptr_t owner;            // 56 owner word of the creating loader
};
static_assert(offsetof(EntryRecord, next) == 16 && offsetof(EntryRecord, address) == 24 &&
              offsetof(EntryRecord, ops) == 32 && offsetof(EntryRecord, flags) == 40 &&
              offsetof(EntryRecord, name_length) == 44 &&
              offsetof(EntryRecord, cancel_procs) == 48 && offsetof(EntryRecord, owner) == 56 &&
              sizeof(EntryRecord) == 64);

// Generated code tests bit 7 of this byte of a cached record: a callback-style entry.
inline constexpr size_t kEntryCallbackByte = offsetof(EntryRecord, flags) + 3;
inline constexpr uint8_t kEntryCallbackBit = 0x80;
inline constexpr size_t kEntryHeadSize = sizeof(EntryRecord);

// Stores e into the cache word of a call-name cell, after everything else of the cell: generated
// code reads the word without a lock. The word is published by one atomic instruction: a release
// store when it is on an 8-byte boundary, else a locked exchange, which the processor carries out
// whole even where the word crosses a cache line (a plain store there is two writes, and a reader
// between them finds half an address).
inline void ld_cell_cache_store(unsigned char* cell, EntryRecord* e) {
  auto** word = reinterpret_cast<EntryRecord**>(cell);
  if ((reinterpret_cast<uintptr_t>(cell) & 7) == 0) {
    __atomic_store_n(word, e, __ATOMIC_RELEASE);
  } else {
    (void)__atomic_exchange_n(word, e, __ATOMIC_RELEASE);
  }
}

enum : uint32_t {
  kEntryStatic = 0x1,           // 0x1 and 0x10: static name tables and name-list program entries
  kEntryFile = 0x2,             // loaded program files, redirected names, thunks, EXTERNAL items
  kEntryPlaceholder = 0x4,
  kEntryThunk = 0x8,
  kEntryStatic10 = 0x10,
  kEntryMustResolve = 0x40,     // with 0x4: resolved even under options 0x4000000/0x10000000
  kEntryDropOnReinit = 0x100,
  kEntryHasProgram = 0x200,
  kEntryProgram = 0x10000,      // callable program entry
  kEntryExport = 0x20000,       // exported name that is not a program entry
  kEntryAlternative = 0x40000,
  kEntryModuleCopy = 0x1000000,
  kEntryNoMoveToFront = 0x2000000,
  kEntryInTable = 0x8000000,
  kEntryDirectCall = 0x40000000,
  kEntryCallback = 0x80000000,
  kEntryFlagMask = 0xFF0FFF,    // the search flags that are entry flags
  // Search options read by the entry table.
  kFindAcceptPlaceholder = 0x4000000,
  kFindNoSelfResolve = 0x10000000,
};
static_assert((kEntryCallback >> 24) == kEntryCallbackBit);

// --- The status block of every program search -------------------------------------------------

inline constexpr size_t kLoadNameSize = 260;

struct LoadStatus {
  int32_t status;                  // 0 none yet or found, kLoad* below
  uint32_t request;                // kLoadRequest* bits
  char name[kLoadNameSize];        // the name searched
  char second_name[kLoadNameSize]; // the name that caused an error
  int32_t rts_error;               // 0 none
  uint32_t reserved;
  const void* exclusion;           // with kLoadRequestExclude: the entry address to skip
};
static_assert(offsetof(LoadStatus, name) == 8 && offsetof(LoadStatus, second_name) == 268 &&
              offsetof(LoadStatus, rts_error) == 528 && offsetof(LoadStatus, exclusion) == 536 &&
              sizeof(LoadStatus) == 544);

enum : int32_t {
  kLoadError = 2,
  kLoadNotFound = 3,
  kLoadRetry = 4,
  kLoadClashModule = 5,
  kLoadNotLoaded = 6,
};
enum : uint32_t {
  kLoadRequestFindOnly = 0x1,
  kLoadRequestDuplicates = 0x2,
  kLoadRequestExclude = 0x4,
  kLoadRequestAnyExtension = 0x8,
  kLoadRequestTypeErrors = 0x10,
};

// --- The loader's per-thread area (slot 3 of the thread context) ------------------------------

struct LdThreadArea {
  uint32_t unused;
  void* retry;                 // the retry routine of a finder that answered kLoadRetry
  EntryRecord* pending_entry;  // a pending callback-style call
  const char* pending_name;
  int32_t last_error;          // the run-time error of the last search
  int32_t pending_argc;
  uint32_t listing_request;    // entry-point listing of generated-code files
  void* listed_image;
  void* name_cursor;
  uint8_t map_reentry;         // the entry-name map's re-entry mark
  // The thread's holds of the entry-table monitor by kind, so that a wait can give them all back
  // and take them again in the same modes.
  uint32_t table_reads;
  uint32_t table_browses;
  uint32_t table_writes;
};

// The calling thread's loader area (ctx null: the calling thread's context), made on first use.
LdThreadArea* ld_area(ThreadContext* ctx);
