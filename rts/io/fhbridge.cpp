// The external file handler bridge. See fhbridge.h and cobextfh.h.
//
// Owns EXTFH's cache cell of "zKFH" (filled under the loader's dynamic-call monitor), the two
// file-status tables and the digit table (constants), the item resolver cell, and the expanded
// blocks of compact file definitions: each expanded block and its key definition block come from
// low storage (their addresses go into 4-byte fields) and live as long as the program, never freed
// here. Per-thread state (error index, OS error, last error) lives in the thread's FhThreadArea, so
// threads never mix statuses. No lock of its own; callers that need one take fh_monitor.
#include "rts/core/rtbytes.h"
#include "rts/io/fhbridge.h"

#include <cstring>

#include "cobgen.h"
#include "cobmem.h"
#include "coboserr.h"
#include "rts/core/rterror.h"
#include "rts/core/rtinit.h"
#include "rts/core/rttune.h"
#include "rts/io/rtfname.h"
#include "rts/loader/ldfindp.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xecall.h"

RT_MODULE_VERSION("fhbridge");

cob_item_resolver_t xe_item_resolver = nullptr;

namespace {

constexpr size_t kNameBufferSize = 260;

// EXTFH's own cache cell of the handler.
constinit void* g_handler_cell = nullptr;

void put32(unsigned char* p, uint32_t v) {
  rt_put_be16(p, v >> 16);
  rt_put_be16(p + 2, v);
}

bool is_long(const unsigned char* block) { return block[FCD_LAYOUT] != 0; }

// A status pair: the first byte and the second (a digit, or the binary number after "9").
struct StatusPair {
  unsigned char first, second;
};
constexpr StatusPair s(const char (&text)[3]) {
  return {static_cast<unsigned char>(text[0]), static_cast<unsigned char>(text[1])};
}
constexpr StatusPair e(unsigned char n) { return {'9', n}; }

// Row 28 is computed from the OS error; its table byte is never used.
constexpr StatusPair kNewerSet[32] = {
    s("00"), s("02"), s("04"), s("05"), s("07"), s("10"), s("14"), s("21"),
    s("22"), s("23"), s("24"), s("30"), e(18),   s("34"), s("35"), s("37"),
    s("38"), s("39"), s("41"), s("42"), s("43"), s("44"), s("46"), s("47"),
    s("48"), s("49"), s("9A"), s("9D"), e(0),    s("9+"), s("9~"), e(9)};
constexpr StatusPair kOlderSet[32] = {
    s("00"), s("02"), s("00"), s("00"), s("00"), s("10"), e(196), s("21"),
    s("22"), s("23"), s("24"), e(33),   e(18),   e(194),  e(13),  e(37),
    e(210),  e(139),  e(141),  e(142),  e(143),  e(139),  e(146), e(147),
    e(148),  e(149),  s("9A"), s("9D"), e(0),    s("9+"), s("9~"), e(9)};
constexpr int kIndexEof = 5;
constexpr int kIndexReadPastEof = 22;
constexpr int kIndexOsError = 28;

// The digit table: the two digits (high and low nibble) for each binary code of a "9" status.
constexpr auto kDigits = [] {
  struct Table {
    unsigned char d[256];
  } t{};
  for (auto& b : t.d) b = 0x30;
  t.d[194] = 0x34;
  for (int n : {143, 147, 148, 149}) t.d[n] = 0x90;
  t.d[142] = 0x91;
  t.d[141] = 0x92;
  for (int n : {138, 210}) t.d[n] = 0x93;
  for (int n : {13, 35, 37, 139, 182, 183, 188}) t.d[n] = 0x94;
  t.d[146] = 0x96;
  t.d[71] = 0x98;
  for (int n : {65, 68}) t.d[n] = 0x99;
  return t;
}();

// The context of a call that needs a call state: the one given, else the calling thread's; no
// call state to be had is internal error 200.
ThreadContext* usable_context(void* given) {
  if (given) return static_cast<ThreadContext*>(given);
  RT_CHECK(xe_call_state_usable());
  return rt_thread_context();
}

const ProgramHeader* active_header(ThreadContext* ctx) {
  ProgramFrame* f = xe_call_state(ctx)->chain_head;
  return f ? f->header : nullptr;
}

bool header_newer(const ProgramHeader* h) { return h && (h->attributes & kHdrAttrNewerStatus); }

// The item of a pointer-table index of the program of frame, through the installed resolver; no
// resolver is RTS error 107.
unsigned char* item(ProgramFrame* frame, uint16_t index) {
  cob_item_resolver_t resolver = __atomic_load_n(&xe_item_resolver, __ATOMIC_ACQUIRE);
  if (!resolver) zKt_execerr(107);
  return static_cast<unsigned char*>(resolver(frame, index));
}

// An item address for a 4-byte field: one at or above 4 GB is RTS error 181.
void put_addr32(unsigned char* field, const void* p) {
  if (!ow_addr32_put(field, p)) zKt_execerr(181);
}
void check_addr32(const void* p) {
  if (reinterpret_cast<uintptr_t>(p) >> 32) zKt_execerr(181);
}

// --- Key definition blocks ---------------------------------------------------------------------

// The compiled key description: count 3-byte entries.
struct KeyEntries {
  const unsigned char* at;
  int count;
  int length(int i) const { return at[3 * i] & 0x9F; }
  int flags(int i) const { return at[3 * i] & 0x60; }
  uint16_t index(int i) const { return rt_get_be16(at + 3 * i + 1); }
  bool split(int i) const { return index(i) == CFD_KEY_SPLIT_INDEX; }
};

KeyEntries key_entries(ProgramFrame* frame, const unsigned char* definition) {
  unsigned char info = definition[CFD_KEY_TABLE_INFO];
  if (!(info & 0x80)) return {definition + CFD_KEY_TABLE_INFO, 1};
  int count = (info & 0x7F) + 1;
  const unsigned char* key_item = item(frame, rt_get_be16(definition + CFD_KEY_ITEM));
  if (!key_item) zKt_execerr(181);
  return {key_item + CFD_KEY_ITEM_HEADER + 2 * count, count};
}

}  // namespace

FhThreadArea* fh_area(ThreadContext* ctx) {
  if (!ctx) ctx = rt_thread_context();
  void*& slot = rt_context_slot(ctx, kSlotFh);
  if (!slot) slot = rt_thread_block_get(&fh_area_key, &ctx->owner, ctx);
  return static_cast<FhThreadArea*>(slot);
}

size_t fh_key_block_layout(const unsigned char* entries, int count, unsigned char* block,
                           FhItemOffset item_offset, void* argument) {
  const KeyEntries e{entries, count};
  // Count the keys, and keep each split key's components within the entries given.
  int keys = 0;
  for (int i = 0; i < e.count; ++i, ++keys) {
    if (!e.split(i)) continue;
    int components = e.length(i);
    if (components > e.count - 1 - i) return 0;
    i += components;
  }
  const size_t size = KDB_HEADER_SIZE + size_t{KDB_KEY_SIZE} * keys + size_t{KDB_COMP_SIZE} * e.count;
  if (!block) return size;
  rt_put_be16(block + KDB_KEY_COUNT, static_cast<uint32_t>(keys));
  unsigned char* key = block + KDB_HEADER_SIZE;
  size_t component_at = KDB_HEADER_SIZE + size_t{KDB_KEY_SIZE} * keys;
  for (int i = 0; i < e.count; ++i, key += KDB_KEY_SIZE) {
    int first = i, components = 1;
    if (e.split(i)) {
      components = e.length(i);
      first = i + 1;
    }
    rt_put_be16(key + KDB_KEY_COMPONENTS, static_cast<uint32_t>(components));
    rt_put_be16(key + KDB_KEY_FIRST, static_cast<uint32_t>(component_at));
    key[KDB_KEY_FLAGS] = e.flags(i) ? KDB_KEY_FLAG_SPLIT : 0;
    for (int c = first; c < first + components; ++c, component_at += KDB_COMP_SIZE) {
      put32(block + component_at + KDB_COMP_OFFSET, item_offset(argument, e.index(c)));
      put32(block + component_at + KDB_COMP_LENGTH, static_cast<uint32_t>(e.length(c)));
    }
    if (e.split(i)) i += components;
  }
  return size;
}

unsigned char* fh_key_block_build(ProgramFrame* frame, const unsigned char* definition,
                                  const unsigned char* record_area) {
  KeyEntries e = key_entries(frame, definition);
  const size_t size = fh_key_block_layout(e.at, e.count, nullptr, nullptr, nullptr);
  if (size == 0) zKt_execerr(181);
  auto* block = static_cast<unsigned char*>(ow_low_alloc(size));
  if (!block) zKt_execerr(105);
  struct Items {
    ProgramFrame* frame;
    const unsigned char* record_area;
  } items{frame, record_area};
  fh_key_block_layout(e.at, e.count, block, [](void* argument, uint16_t index) {
    const auto* it = static_cast<const Items*>(argument);
    return static_cast<uint32_t>(item(it->frame, index) - it->record_area);
  }, &items);
  return block;
}

// --- EXTFH -----------------------------------------------------------------------------------

int32_t EXTFH(unsigned char* opcode, unsigned char* block) {
  // An outside caller's first call may come before start-up; the cell's monitor needs it.
  if (_zKinit.load(std::memory_order_acquire) != 3) rt_process_init(3);
  void* target = ld_dyn_cell_resolve("zKFH", &g_handler_cell);
  // The handler gets exactly these two items by reference, as a CALL USING them would pass them.
  struct {
    CallDescriptor head;
    CallArgDescriptor second;
  } descriptor{{2, 0, 0, {{2, 0}}}, {0, 0}};
  void* argv[2] = {opcode, block};
  ThreadContext* ctx = rt_thread_context();
  return xe_call_c_entry(target, 2, argv, &descriptor.head, xe_call_state(ctx)->chain_head);
}

// --- Statuses ----------------------------------------------------------------------------------

void fh_status_digits(const ProgramHeader* header, unsigned char* status) {
  if (status[0] != '9') return;
  bool q = rt_config_block.letter_switches['Q' - 'A'] & 1;
  if (!q && !(header && (header->status_flags & kHdrStatusTwoDigit))) return;
  unsigned char d = kDigits.d[status[1]];
  status[0] = static_cast<unsigned char>('0' + (d >> 4));
  status[1] = static_cast<unsigned char>('0' + (d & 0x0F));
}

void fh_status_map(void* given, unsigned char* block) {
  ThreadContext* ctx = usable_context(given);
  ThreadCallState* cs = xe_call_state(ctx);
  RT_CHECK(cs != nullptr);
  FhThreadArea* fh = fh_area(ctx);
  const ProgramHeader* header = active_header(ctx);
  bool long_layout = is_long(block);
  unsigned char type = block[long_layout ? FCDL_STATUS_TYPE : FCD_STATUS_TYPE];
  unsigned char older = block[long_layout ? FCDL_OLDER_STATUS : FCD_OLDER_STATUS];
  bool newer = (type & 0x80) || (older != 2 && header_newer(header));
  int index = fh->error_index;
  // An index the handler should never give: the internal error's number as the status.
  StatusPair pair = e(200);
  if (index >= 0 && index < 32) {
    bool previous_eof = block[FCD_STATUS] == '1' && block[FCD_STATUS + 1] == '0';
    if (previous_eof && newer && index == kIndexEof) index = kIndexReadPastEof;
    if (previous_eof && !newer && index == kIndexReadPastEof) index = kIndexEof;
    pair = (newer ? kNewerSet : kOlderSet)[index];
    if (index == kIndexOsError) pair.second = static_cast<unsigned char>(op_errno_code(fh->os_error));
  }
  cs->file_error = pair.second;
  block[FCD_STATUS] = pair.first;
  block[FCD_STATUS + 1] = pair.second;
  fh_status_digits(header, block + FCD_STATUS);
}

void zK_fh_set_fe_stat(int32_t index) { fh_area(nullptr)->error_index = index; }

int32_t zK_fh_set_lasterror(int32_t code) {
  ThreadContext* ctx = rt_thread_context();
  xe_call_state(ctx)->file_error = code;
  fh_area(ctx)->last_error = code;
  return code;
}

void zK_fh_set_id_stat(unsigned char* status) {
  fh_status_digits(xe_caller_context().header(), status);
}

// --- File names and errors ---------------------------------------------------------------------

char* fh_fcd_filename(const unsigned char* block, char* buffer) {
  buffer[0] = '\0';
  const char* name;
  size_t length;
  if (is_long(block)) {
    length = rt_get_be16(block + FCDL_NAME_LENGTH);
    std::memcpy(&name, block + FCDL_FILE_NAME, sizeof name);
  } else {
    length = rt_get_be16(block + FCD_NAME_LENGTH);
    name = static_cast<const char*>(ow_addr32_get(block + FCD_FILE_NAME));
  }
  if (!name || length == 0) return buffer;
  if (length > kNameBufferSize) length = kNameBufferSize;
  if (gp_cobol_to_cname(name, static_cast<int>(length), buffer, kNameBufferSize, 0) == 0) {
    buffer[0] = '\0';  // open quotes or a name too long: no name rather than a partial one
  }
  return buffer;
}

int32_t CBL_FILE_ERROR(unsigned char* block) {
  unsigned char first = block[FCD_STATUS], second = block[FCD_STATUS + 1];
  int32_t code = -1;
  if (first == '3' || first == '4') {
    int value = (first - '0') * 10 + (second - '0');
    code = value == 35 ? 13 : value == 37 ? 37 : 100 + value;
  } else if (first == '9') {
    code = second;
  }
  if (code >= 0) zK_fh_set_lasterror(code);
  char name[kNameBufferSize];
  rt_io_error_raise(static_cast<uint16_t>(first << 8 | second), fh_fcd_filename(block, name));
}

void* fh_getfuncaddr(const char* name) { return cobgetfuncaddr(0, name); }

// --- Generated code ----------------------------------------------------------------------------

void fh_gen_after_call(ThreadContext* ctx, unsigned char* block, unsigned char* status_item) {
  if (status_item) std::memcpy(status_item, block + FCD_STATUS, 2);
  bool long_layout = is_long(block);
  // The long layout has no error-handling flags: its program handles nothing itself.
  bool handled = !long_layout && ((block[FCD_ACCESS_FLAGS] & 0x80) || (block[FCD_NO_ERROR_FLAGS] & 1));
  if (block[FCD_STATUS] > '2' && !handled) {
    char name[kNameBufferSize];
    rt_io_error_raise(static_cast<uint16_t>(block[FCD_STATUS] << 8 | block[FCD_STATUS + 1]),
                      fh_fcd_filename(block, name));
  }
  if (block[FCD_STATUS] != '0' && !long_layout) block[FCD_GEN_BYTE_35] = 0;
  if (unsigned char* registers = xe_register_block(ctx)) {
    *registers = static_cast<unsigned char>(block[FCD_OPEN_MODE] + 1);
  }
}

namespace {

// The expanded block of a compact definition, made on its first use and refreshed on each later
// one. Every item is resolved and checked before anything is stored.
unsigned char* expand(ProgramFrame* frame, unsigned char* definition) {
  unsigned char* record = item(frame, rt_get_be16(definition + CFD_RECORD_ITEM));
  check_addr32(record);
  if (rt_get_be16(definition + CFD_NAME_ITEM) != 0) {
    unsigned char* name = item(frame, rt_get_be16(definition + CFD_NAME_ITEM));
    check_addr32(name);
    unsigned char* keys = nullptr;
    if (definition[FCD_ORGANISATION] == 2) {
      keys = fh_key_block_build(frame, definition, record);
    }
    auto* block = static_cast<unsigned char*>(ow_low_alloc(CFD_EXPANDED_SIZE));
    if (!block) zKt_execerr(105);
    std::memcpy(block, definition, CFD_SIZE);
    put_addr32(block + FCD_RECORD_AREA, record);
    put_addr32(block + FCD_FILE_NAME, name);
    put_addr32(block + FCD_KEY_DEFINITION, keys);
    std::memcpy(block + 50, definition + CFD_NUMBER + 2, 2);
    block[FCD_GEN_BUILT] = 1;
    std::memcpy(definition + CFD_NAME_ITEM_MOVED, definition + CFD_NAME_ITEM, 2);
    rt_put_be16(definition + CFD_NAME_ITEM, 0);
    put_addr32(definition + CFD_EXPANDED, block);
    block[52] = 0;
    block[53] = definition[CFD_BYTE_26];
    return block;
  }
  auto* block = static_cast<unsigned char*>(ow_addr32_get(definition + CFD_EXPANDED));
  RT_CHECK(block != nullptr);
  std::memcpy(block + 43, definition + 43, 4);
  std::memcpy(block + 8, definition + 8, 3);
  block[26] = definition[CFD_BYTE_26];
  block[52] = 0;
  block[53] = definition[CFD_BYTE_26];
  put_addr32(block + FCD_RECORD_AREA, record);
  return block;
}

}  // namespace

int32_t fh_gen_call(void* given, unsigned char* definition, int op) {
  ThreadContext* ctx = usable_context(given);
  unsigned char opcode[2] = {FH_OP_STANDARD, static_cast<unsigned char>(op)};
  if (op == FH_OP_COMMIT || op == FH_OP_ROLLBACK) return EXTFH(opcode, definition);
  ThreadCallState* cs = xe_call_state(ctx);
  RT_CHECK(cs != nullptr);
  ProgramFrame* frame = cs->chain_head;
  const ProgramHeader* header = frame ? frame->header : nullptr;
  bool complete = header && (header->attributes & kHdrAttrCompleteBlocks);
  unsigned char* block = complete ? definition : expand(frame, definition);
  if (header_newer(header)) block[is_long(block) ? FCDL_STATUS_TYPE : FCD_STATUS_TYPE] |= 0x80;
  fh_area(ctx)->error_index = 0;
  EXTFH(opcode, block);
  unsigned char* status_item = nullptr;
  if (!complete) status_item = item(frame, rt_get_be16(definition + CFD_STATUS_ITEM));
  // The definition gets its bytes back whether or not the error is raised.
  struct CopyBack {
    unsigned char* definition;
    const unsigned char* block;
    ~CopyBack() {
      if (!definition) return;
      std::memcpy(definition, block, 2);
      std::memcpy(definition + 43, block + 43, 4);
      definition[FCD_GEN_BYTE_35] = block[FCD_GEN_BYTE_35];
      definition[FCD_OPEN_MODE] = block[FCD_OPEN_MODE];
    }
  } copy_back{complete ? nullptr : definition, block};
  fh_gen_after_call(ctx, block, status_item);
  return 0;
}

int32_t _zKgFA(int op, unsigned char* definition) {
  return fh_gen_call(xe_caller_context().ctx, definition, op);
}
