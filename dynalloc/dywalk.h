// The dynamic-allocation request: the module's working data, intake of the caller's request
// block, the walk over its text-unit pointer list and over the values of one unit, the fault
// report through the message program, and the end of validation.
//
// Owns nothing but the working data it is handed (DyWork, one per process, kept by the module in
// one low-storage block). Everything outside (CALLs by name, the resource manager, the caller's
// address converter, run-time errors, low storage and its 4-byte address fields, the date
// intrinsics) is reached through one table of operations, DyOps, which the module fills with its
// run-time entries and tests with fakes. Execution and the return phase are dyexec.h's.
//
// Invariants: every read or write behind an address the caller gave as a 4-byte word goes
// through dy_at, which passes it only when all its bytes lie in one live low-storage block and
// raises run-time error 114 before any access otherwise. Items 1 to 7 are native references and
// may lie anywhere. One request runs at a time: there is no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dynalloc/dyreqwrk.h"

// Addressing modes (item 2, compared as bytes).
inline constexpr uint16_t kDyModeConverter = 0x0004;  // the caller's converter maps each address
inline constexpr uint16_t kDyModeNative = 0x000A;     // native addresses, no end bit
inline constexpr uint16_t kDyModeBigEndian = 0x000B;  // big-endian addresses

// Register area: word 1 and word 15 of 16 fullwords.
inline constexpr size_t kDyRegsSize = 64;
inline constexpr size_t kDyRegWord1 = 4;
inline constexpr size_t kDyRegWord15 = 60;

// Request block fields.
inline constexpr size_t kRbLength = 0;
inline constexpr size_t kRbVerb = 1;
inline constexpr size_t kRbError = 4;
inline constexpr size_t kRbInfo = 6;
inline constexpr size_t kRbTextUnits = 8;
inline constexpr size_t kRbExtension = 12;
inline constexpr size_t kRbEndMark = 20;
inline constexpr uint8_t kRbExtendedForm = 0x20;

// The most entries of a pointer list, and of the return text-unit list.
inline constexpr uint32_t kDyMaxTextUnits = 32767;
inline constexpr uint32_t kDyMaxReturnUnits = 255;

// Reason code of a request refused at validation, and return codes in word 15.
inline constexpr uint16_t kDyReasonInvalid = 0x036C;
inline constexpr uint32_t kDyRcFailed = 12;

// Run-time errors the module raises.
inline constexpr int kDyErrNoMemory = 105;
inline constexpr int kDyErrBadAddress = 114;
inline constexpr int kDyErrSubscript = 153;
inline constexpr int kDyErrNoConverter = 198;

// Message ids, by number: DYA0101 is 101.
enum DyMsg : uint16_t {
  kDyaBadCount = 101,
  kDyaBadLength = 102,
  kDyaNotSupported = 109,
  kDyaNotice = 110,
  kDyaBadKey = 111,
  kDyaUnknownVerb = 124,
  kDyaReservedDd = 126,
  kDyaFaults = 127,
  kDyaSysoutPgm = 134,
  kDyaBadDate = 137,
  kDyaVerbNotDone = 132,
};

// Call sites: each CALL by name of the module has its own cache cell.
enum DySite : int {
  kDySiteFault,         // DYNAMSG: a fault or notice of a text unit
  kDySiteFaults,        // DYNAMSG: the end of validation (DYA0127)
  kDySiteUnknownVerb,   // DYNAMSG: DYA0124
  kDySiteDdnameCheck,   // _CODESET: the reserved-DD-name test
  kDySiteVerbName,      // DYNAMSG: a verb checked but not carried out (DYA0132)
  kDySiteCodesetText,   // _CODESET: the summary's text part at the start of execution
  kDySiteCodesetReturn, // _CODESET: a text the return phase wrote
  kDySiteCatalog,       // MVSCATIO: the catalog read of an allocation
  kDySiteManager,       // MVS_JOB_STEP_RESOURCE_MGR (through DyOps::manager)
  kDySiteCount
};
// The program each call site calls.
inline constexpr const char* kDySitePrograms[kDySiteCount] = {
    "DYNAMSG", "DYNAMSG", "DYNAMSG", "_CODESET", "DYNAMSG", "_CODESET", "_CODESET", "MVSCATIO",
    "MVS_JOB_STEP_RESOURCE_MGR"};
constexpr const char* dy_site_program(int site) {
  return site >= 0 && site < kDySiteCount ? kDySitePrograms[site] : nullptr;
}

struct DyOps {
  void* context;
  // CALL program-of-site USING count items by reference of the given sizes; answers its result.
  int32_t (*call)(void* context, int site, int32_t count, void* const* items,
                  const uint32_t* sizes);
  // Calls the caller's address converter with the 4-byte word by reference; answers its result.
  int32_t (*convert)(void* context, void* converter, unsigned char* word);
  // Raises a run-time error of the calling program; must not return (dy_raise aborts if it does).
  void (*error)(void* context, int number);
  // True when [p, p + size) lies in one live low-storage block.
  bool (*owns)(void* context, const void* p, size_t size);
  // The intrinsic functions INTEGER-OF-DAY (YYYYDDD; 0 for no day of the calendar) and
  // DATE-OF-INTEGER (answers YYYYMMDD).
  int32_t (*integer_of_day)(void* context, int32_t yyyyddd);
  int32_t (*date_of_integer)(void* context, int32_t day);
  // CALL MVS_JOB_STEP_RESOURCE_MGR USING BY VALUE function, BY REFERENCE the 252-byte block;
  // answers the manager's result.
  int32_t (*manager)(void* context, uint32_t function, unsigned char* block);
  // Stores p in the 4-byte address field; false, the field unchanged, when p is not below 4 GB.
  bool (*addr32_put)(void* context, unsigned char* field, const void* p);
};

// An insert of a message: a 2-byte native length and its characters.
struct DyInsert {
  uint8_t length[2];
  char text[31];
};

// An entry of the return-unit list: a unit that execution answers into, and its first LEN as
// the walk read it, which bounds every byte written into its value.
struct DyReturnUnit {
  unsigned char* unit;
  uint16_t first_len;
};

// The module's working data. Zero bytes are its state before the first request of a process (or
// after a CANCEL); dy_work_start completes it.
struct DyWork {
  uint8_t ready;  // 0 until dy_work_start ran
  uint8_t opt_ebcdic, opt_second, opt_third;
  uint16_t mode;
  int32_t return_code;  // RETURN-CODE: the result of the last call that stored into it
  uint8_t r1_value[4];
  // Native addresses, zero-extended from the caller's 4-byte words: sums over them never wrap.
  uint64_t rb_addr, tu_list_addr, tu_addr, tu_entry_addr;
  uint8_t ptr_work[4];
  uint8_t end_mark[4], end_mark_native[4];
  uint32_t tu_index, value_index;
  DyInsert error_count;  // ERROR-COUNT: 8 decimal digits, with its insert length
  char msg_id[8];
  uint8_t msg_control[3];
  DyInsert inserts[3];
  char ddname_check[8];
  char date_work[7];
  uint32_t return_tu_count;
  DyReturnUnit return_tu_addr[kDyMaxReturnUnits];
  // Set when a valid X'800D' unit was longer than REQ-REFDD, which then holds only its start;
  // reset at intake.
  uint8_t refdd_cut;
  uint8_t req_work[dyreq::kLength];
  // For execution: the data-set name handed to the resource manager, and the manager's request
  // and extension; their addresses go into 4-byte fields, so they live here, in low storage.
  char dsn_string[46];
  uint8_t rm_request[252];
  uint8_t rm_extension[368];
  // Areas of execution that keep their bytes between requests (each use sets what it needs).
  uint8_t job_step_info[252];
  uint8_t dd_lookup[252];
  uint8_t cat_record[10476];
  char cat_area[260];
  uint8_t cat_status[4];  // big-endian
  int32_t rm_result, rm_end_result;
  char saved_ddname[8];
  char override_flag;
  int32_t date_integer;
};

// The seven items of a call, as the caller passed them (native references).
struct DyItems {
  unsigned char* regs;            // 1: register area, 16 fullwords
  const unsigned char* mode;      // 2: addressing mode, 2 bytes
  const void* converter;          // 3: procedure-pointer item, 8 bytes
  const unsigned char* options;   // 4: fullword option switch
  const uint8_t* ebcdic;          // 5
  const uint8_t* second;          // 6
  const uint8_t* third;           // 7
};

// One request in flight.
struct DyRequest {
  DyWork& w;
  const DyOps& ops;
  const DyItems& items;
};

// Sets the working data's defaults on its first use (options 1); nothing when already done.
void dy_work_start(DyWork& w);

// Runs one request: intake, the verb's walk, the end of validation and execution. Raises run-time
// errors 114, 153 and 198 through ops.error. Answers RETURN-CODE.
int32_t dy_request(DyWork& w, const DyOps& ops, const DyItems& items);

// --- Services to the key tables ----------------------------------------------------------------

// Raises run-time error number through ops.error.
[[noreturn]] void dy_raise(const DyRequest& r, int number);

// Word 15 of the register area, S99ERROR and S99INFO (big-endian).
void dy_set_word15(DyRequest& r, uint32_t rc);
void dy_set_reason(DyRequest& r, uint16_t reason);
void dy_set_info(DyRequest& r, uint16_t info);

// The native address of a 4-byte caller address, checked for size bytes (see the file header);
// size 0 checks nothing.
unsigned char* dy_at(const DyRequest& r, uint64_t address, size_t size);
// The unit's key and count.
uint16_t dy_unit_key(const DyRequest& r);
uint16_t dy_unit_count(const DyRequest& r);
// The value at TU-ENTRY-ADDR: its length, and its bytes checked. dy_next_value advances past it.
uint16_t dy_value_length(const DyRequest& r);
const unsigned char* dy_value(const DyRequest& r);
void dy_next_value(DyRequest& r);
// Whether the request's texts are EBCDIC.
bool dy_ebcdic(const DyRequest& r);
// The byte of ASCII character c in the request's code (digits, letters and + - ' and blank).
uint8_t dy_char(const DyRequest& r, char c);

// Fills insert k with n characters of text.
void dy_insert_text(DyRequest& r, int k, const char* text, size_t n);
// Fills insert k with bytes as upper-case hexadecimal, two characters a byte.
void dy_insert_hex(DyRequest& r, int k, const unsigned char* bytes, size_t n);
// MSG-COUNT, MSG-TU-NUMBER and MSG-KEY-HEX into insert k.
void dy_insert_count(DyRequest& r, int k, uint32_t count);
void dy_insert_tu_number(DyRequest& r, int k);
void dy_insert_key(DyRequest& r, int k);
// MSG-PARM-HEX: the first value byte and two blanks.
void dy_insert_parm_byte(DyRequest& r, int k, uint8_t byte);

// One fault of the current unit: ERROR-COUNT up by one, then DYNAMSG with the id, MSG-CONTROL and
// the first `inserts` inserts. A notice is the same call without the count.
void dy_fault(DyRequest& r, uint16_t id, int inserts);
void dy_notice(DyRequest& r, uint16_t id, int inserts);
// The usual faults: count (DYA0101), length (DYA0102), a value byte (id given), and one with only
// the unit number and key (DYA0109, DYA0111, DYA0134).
void dy_fault_count(DyRequest& r, uint16_t count);
void dy_fault_length(DyRequest& r, uint16_t length);
void dy_fault_parm(DyRequest& r, uint16_t id, uint8_t byte);
void dy_fault_unit(DyRequest& r, uint16_t id);

// _CODESET with function (0: to native, 1: to the caller's code) over length bytes of buffer.
void dy_codeset(DyRequest& r, int site, uint8_t function, uint32_t length, char* buffer);

// Appends the current unit (r.w.tu_addr) with its first LEN to the return-unit list; the 256th
// of a request is run-time error 153, raised before anything is stored.
void dy_collect_return_unit(DyRequest& r);
