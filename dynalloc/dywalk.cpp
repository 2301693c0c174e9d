// The dynamic-allocation request: intake, the walk, the fault report. See dywalk.h.
#include "dynalloc/dywalk.h"

#include "dynalloc/dybytes.h"
#include "dynalloc/dyexec.h"
#include "dynalloc/dykeys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Takes one request from the caller's register area to execution. dy_request stores the mode,
// intake finds the request block and clears the summary, and walk steps through the pointer list,
// handing units to the verb's key table. That table calls back into the services further down,
// which read the unit under the cursor and report faults. The steps share DyWork: the cursor
// fields say which unit and value the services mean, and error_count decides whether dy_execute
// runs. The mode must be stored before intake, and rb_addr must be set before a reason can be
// written.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Builds the two bytes by shifts, low byte first: a length of 8 is stored as 08 00.
void set_length(DyInsert& insert, uint16_t n) {
  insert.length[0] = static_cast<uint8_t>(n);  // native (little-endian) order
  insert.length[1] = static_cast<uint8_t>(n >> 8);
}
uint16_t length_of(const DyInsert& insert) {
  return static_cast<uint16_t>(insert.length[0] | (insert.length[1] << 8));
}

// Passes a 4-byte word through the caller's converter, in place. A null converter is error 198.
void run_converter(DyRequest& r, uint8_t word[4]) {
  // Copied bytewise because the item is an untyped reference that need not be aligned for a
  // pointer.
  void* converter;
  std::memcpy(&converter, r.items.converter, sizeof converter);
  if (!converter) dy_raise(r, kDyErrNoConverter);
  // The converter's result replaces RETURN-CODE, so dy_request may answer it if no later call
  // stores over it.
  r.w.return_code = r.ops.convert(r.ops.context, converter, word);
}

// An address the request holds (offsets 8 and 12, pointer-list entries after their end bit is
// cleared) converted by the mode into a native address.
uint32_t convert_address(DyRequest& r, const uint8_t stored[4]) {
  // The conversion works on this copy, so a converter that rewrites its word in place leaves the
  // caller's storage alone. For the bytes 00 01 20 00, big-endian mode gives X'00012000' and a
  // native read gives X'00200100'.
  std::memcpy(r.w.ptr_work, stored, 4);
  switch (r.w.mode) {
    case kDyModeConverter:
      run_converter(r, r.w.ptr_work);
      return dy_get32native(r.w.ptr_work);
    case kDyModeBigEndian:
      return dy_get32be(r.w.ptr_work);
    default:
      return dy_get32native(r.w.ptr_work);
  }
}

uint16_t mode_of(const unsigned char* item) { return static_cast<uint16_t>((item[0] << 8) | item[1]); }

bool known_mode(uint16_t mode) {
  return mode == kDyModeConverter || mode == kDyModeNative || mode == kDyModeBigEndian;
}

// Intake, steps 1 to 8.
void intake(DyRequest& r) {
  DyWork& w = r.w;
  // With the switch nonzero the three option items are not read and the options stay 1.
  const bool switched = dy_get32native(r.items.options) != 0;
  w.opt_ebcdic = w.opt_second = w.opt_third = 1;
  if (!switched) {
    w.opt_ebcdic = *r.items.ebcdic;
    w.opt_second = *r.items.second;
    w.opt_third = *r.items.third;
  }
  std::memcpy(w.r1_value, r.items.regs + kDyRegWord1, 4);

  // The request-block word is read natively in every mode; only mode X'0004' with the switch set
  // converts the register word and the block word.
  uint8_t word[4];
  std::memcpy(word, w.r1_value, 4);
  const bool convert = switched && w.mode == kDyModeConverter;
  if (convert) run_converter(r, word);
  // Register word 1 does not point at the request block itself but at a 4-byte word holding the
  // block's address, hence this second fetch.
  std::memcpy(word, dy_at(r, dy_get32native(word), 4), 4);
  if (convert) {
    // The high-order bit is cleared before conversion, as walk does for list entries, so the
    // converter sees the bare address.
    word[0] &= 0x7F;
    run_converter(r, word);
  }
  w.rb_addr = dy_get32native(word);

  const bool extended = *dy_at(r, w.rb_addr + kRbLength, 1) == kRbExtendedForm;
  if (extended) {
    // The extended form brings its own end mark, compared byte for byte in every mode, so both
    // copies are the same.
    std::memcpy(w.end_mark, dy_at(r, w.rb_addr + kRbEndMark, 4), 4);
    std::memcpy(w.end_mark_native, w.end_mark, 4);
  } else {
    static constexpr uint8_t kHighFirst[4] = {0x80, 0, 0, 0};
    static constexpr uint8_t kHighLast[4] = {0, 0, 0, 0x80};
    std::memcpy(w.end_mark, kHighFirst, 4);
    // The same mark, high bit alone, as a native word: X'80000000' lies in storage as 00 00 00 80.
    // In native mode walk therefore accepts either byte order as the end.
    std::memcpy(w.end_mark_native, w.mode == kDyModeNative ? kHighLast : kHighFirst, 4);
  }

  dy_set_word15(r, 0);
  // One 4-byte clear covers both halfwords, at offsets 4 and 6. The return phase answers its units
  // when the first is still zero, so a value left from an earlier call must not survive.
  std::memset(dy_at(r, w.rb_addr + kRbError, 4), 0, 4);  // S99ERROR and S99INFO

  dy_put32be(w.req_work, dyreq::kLength);
  std::memset(w.req_work + dyreq::kBinaryPart.offset, 0, dyreq::kBinaryPart.width);
  // The blank depends on opt_ebcdic, so the options must be settled before this fill.
  std::memset(w.req_work + dyreq::kTextPart.offset, w.opt_ebcdic ? 0x40 : 0x20,
              dyreq::kTextPart.width);
  w.req_work[dyreq::kVerb.offset] = *dy_at(r, w.rb_addr + kRbVerb, 1);
  // DyWork outlives the request; without this reset the units collected for the previous one would
  // be answered again.
  w.return_tu_count = 0;
  w.refdd_cut = 0;

  uint8_t stored[4];
  std::memcpy(stored, dy_at(r, w.rb_addr + kRbExtension, 4), 4);
  if (dy_get32native(stored) != 0) convert_address(r, stored);
  std::memcpy(stored, dy_at(r, w.rb_addr + kRbTextUnits, 4), 4);
  // The list address is not checked here; walk checks each entry as it reads it.
  w.tu_list_addr = convert_address(r, stored);
}

// Hands the current unit to the verb's key table. Key X'0000' is passed over in every verb;
// a key the verb's table does not hold is DYA0111.
void handle_unit(DyRequest& r, uint8_t verb) {
  const uint16_t key = dy_unit_key(r);
  if (key == 0) return;
  // False means the table does not hold the key. The verb must already be known to lie in 1 to 7.
  if (dy_check_unit(r, dykeys::dy_verb_table(verb))) return;
  dy_fault_unit(r, kDyaBadKey);
}

// The walk over the pointer list.
void walk(DyRequest& r, uint8_t verb) {
  DyWork& w = r.w;
  // Resets the digits alone; the insert's length of 8 was set once by dy_work_start.
  std::memcpy(w.error_count.text, "00000000", 8);
  for (w.tu_index = 1;; ++w.tu_index) {
    // Tested before the read, so entry 32768 raises error 153 without being fetched.
    if (w.tu_index > kDyMaxTextUnits) dy_raise(r, kDyErrSubscript);
    uint8_t entry[4];
    // The index counts from 1, as the messages show it: entry 3 lies at list address + 8.
    std::memcpy(entry, dy_at(r, w.tu_list_addr + 4 * uint64_t{w.tu_index - 1}, 4), 4);
    // The raw entry is compared, before its high bit is cleared; afterwards the mark 80 00 00 00
    // would look like a null entry.
    if (std::memcmp(entry, w.end_mark, 4) == 0 || std::memcmp(entry, w.end_mark_native, 4) == 0) {
      return;
    }
    // The end bit marks the last unit, which is still handled before the walk returns. Native mode
    // has no such bit, so there the list must close with an end mark.
    const bool end_bit = w.mode != kDyModeNative && (entry[0] & 0x80);
    uint8_t pointer[4];
    std::memcpy(pointer, entry, 4);
    if (w.mode != kDyModeNative) pointer[0] &= 0x7F;
    if (dy_get32native(pointer) == 0) continue;  // a null entry: no unit and no end test
    w.tu_addr = convert_address(r, pointer);
    // A unit is a 2-byte key, a 2-byte count, then values each led by a 2-byte LEN, so the first
    // LEN is at offset 4.
    w.tu_entry_addr = w.tu_addr + 4;
    w.value_index = 1;
    handle_unit(r, verb);
    if (end_bit) return;
  }
}

// Verb codes 01 to 07 have key tables; any other gets DYA0124.
void unknown_verb(DyRequest& r, uint8_t verb) {
  // The verb goes out as two hex digits, 08 for example. A notice leaves error_count alone, so
  // dy_request sets the reason and word 15 itself.
  dy_insert_hex(r, 0, &verb, 1);
  dy_notice(r, kDyaUnknownVerb, 1);
}

// Sends the id, the control bytes and the inserts as separate items by reference. At most three
// inserts fit the arrays; extra, when given, stands in for the request's own inserts.
void send(DyRequest& r, int site, uint16_t id, const DyInsert* extra, int inserts) {
  DyWork& w = r.w;
  char id_text[8];
  // The remainder keeps the id to four digits, so 101 becomes DYA0101 and seven characters plus
  // the zero byte fill the buffer exactly.
  std::snprintf(id_text, sizeof id_text, "DYA%04u", static_cast<unsigned>(id % 10000));
  std::memcpy(w.msg_id, id_text, 7);
  w.msg_control[0] = w.msg_control[1] = 0;
  w.msg_control[2] = ' ';
  void* items[5] = {w.msg_id, w.msg_control};
  uint32_t sizes[5] = {7, 3};
  for (int k = 0; k < inserts; ++k) {
    const DyInsert& insert = extra ? extra[k] : w.inserts[k];
    items[2 + k] = const_cast<DyInsert*>(&insert);
    // The item includes its length prefix: the 8-digit error count goes out as 10 bytes.
    sizes[2 + k] = 2u + length_of(insert);
  }
  w.return_code = r.ops.call(r.ops.context, site, 2 + inserts, items, sizes);
}

}  // namespace

void dy_work_start(DyWork& w) {
  if (w.ready) return;
  w.opt_ebcdic = w.opt_second = w.opt_third = 1;
  set_length(w.error_count, 8);
  std::memcpy(w.error_count.text, "00000000", 8);
  w.ready = 1;
}

int32_t dy_request(DyWork& w, const DyOps& ops, const DyItems& items) {
  dy_work_start(w);
  DyRequest r{w, ops, items};
  const uint16_t mode = mode_of(items.mode);
  if (!known_mode(mode)) {
    // Outside the interface: refused before anything behind word 1 is touched.
    dy_set_word15(r, kDyRcFailed);
    // No reason is set because rb_addr does not yet belong to this request.
    return w.return_code;
  }
  w.mode = mode;
  intake(r);
  const uint8_t verb = w.req_work[dyreq::kVerb.offset];
  if (verb < 1 || verb > 7) {
    unknown_verb(r, verb);
    dy_set_reason(r, kDyReasonInvalid);
    dy_set_word15(r, kDyRcFailed);
    return w.return_code;
  }
  walk(r, verb);
  // Faults do not stop the walk, so the caller gets a message for each one and then this total. A
  // single fault is enough to keep the request from execution.
  if (std::memcmp(w.error_count.text, "00000000", 8) != 0) {
    send(r, kDySiteFaults, kDyaFaults, &w.error_count, 1);
    dy_set_reason(r, kDyReasonInvalid);
    dy_set_word15(r, kDyRcFailed);
    return w.return_code;
  }
  dy_execute(r);
  return w.return_code;
}

// --- Services to the key tables ----------------------------------------------------------------

void dy_set_word15(DyRequest& r, uint32_t rc) { dy_put32be(r.items.regs + kDyRegWord15, rc); }

void dy_set_reason(DyRequest& r, uint16_t reason) {
  dy_put16be(dy_at(r, r.w.rb_addr + kRbError, 2), reason);
}

void dy_set_info(DyRequest& r, uint16_t info) {
  dy_put16be(dy_at(r, r.w.rb_addr + kRbInfo, 2), info);
}

void dy_raise(const DyRequest& r, int number) {
  r.ops.error(r.ops.context, number);
  // Keeps the noreturn promise: callers such as dy_at go straight on to use what was just refused.
  std::abort();  // an error procedure that returns is our bug
}

// Addresses are 64-bit, so a field offset cannot wrap: X'FFFFFFFE' + 4 gives X'100000002', which
// is refused instead of becoming 2.
unsigned char* dy_at(const DyRequest& r, uint64_t address, size_t size) {
  auto* p = reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(address));
  if (size == 0) return p;
  if (address == 0 || address >= (uint64_t{1} << 32) || !r.ops.owns(r.ops.context, p, size)) {
    dy_raise(r, kDyErrBadAddress);
  }
  return p;
}

uint16_t dy_unit_key(const DyRequest& r) { return dy_get16be(dy_at(r, r.w.tu_addr, 2)); }
uint16_t dy_unit_count(const DyRequest& r) { return dy_get16be(dy_at(r, r.w.tu_addr + 2, 2)); }
uint16_t dy_value_length(const DyRequest& r) { return dy_get16be(dy_at(r, r.w.tu_entry_addr, 2)); }
const unsigned char* dy_value(const DyRequest& r) {
  return dy_at(r, r.w.tu_entry_addr + 2, dy_value_length(r));
}
// Steps over the LEN and its bytes: a value of LEN 8 moves the cursor by 10. Nothing here compares
// value_index with the unit's count, so the caller must stop at the last value.
void dy_next_value(DyRequest& r) {
  r.w.tu_entry_addr += dy_value_length(r) + 2u;
  ++r.w.value_index;
}

bool dy_ebcdic(const DyRequest& r) { return r.w.opt_ebcdic != 0; }

uint8_t dy_char(const DyRequest& r, char c) {
  if (!dy_ebcdic(r)) return static_cast<uint8_t>(c);
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(0xF0 + (c - '0'));
  // EBCDIC letters lie in three separate runs, A-I, J-R and S-Z, so one offset cannot serve them
  // all: K becomes X'D2', S becomes X'E2'.
  if (c >= 'A' && c <= 'I') return static_cast<uint8_t>(0xC1 + (c - 'A'));
  if (c >= 'J' && c <= 'R') return static_cast<uint8_t>(0xD1 + (c - 'J'));
  if (c >= 'S' && c <= 'Z') return static_cast<uint8_t>(0xE2 + (c - 'S'));
  switch (c) {
    case '+': return 0x4E;
    case '-': return 0x60;
    case '\'': return 0x7D;
    case ' ': return 0x40;
  }
  return 0x6F;  // "?": no literal of the module uses another character
}

void dy_insert_text(DyRequest& r, int k, const char* text, size_t n) {
  DyInsert& insert = r.w.inserts[k];
  // Longer text is cut to 31 characters. Old characters beyond n stay in the buffer, but the
  // length keeps them out of the message.
  if (n > sizeof insert.text) n = sizeof insert.text;
  std::memcpy(insert.text, text, n);
  set_length(insert, static_cast<uint16_t>(n));
}

void dy_insert_hex(DyRequest& r, int k, const unsigned char* bytes, size_t n) {
  char text[sizeof DyInsert::text];
  // Cuts to whole bytes: 31 characters hold 15 bytes as 30 digits.
  if (2 * n > sizeof text) n = sizeof text / 2;
  for (size_t i = 0; i < n; ++i) {
    text[2 * i] = kHexDigits[bytes[i] >> 4];
    text[2 * i + 1] = kHexDigits[bytes[i] & 0xF];
  }
  dy_insert_text(r, k, text, 2 * n);
}

void dy_insert_count(DyRequest& r, int k, uint32_t count) {
  char text[6];
  // The remainder guarantees five digits and the zero byte fit; 8 gives 00008.
  std::snprintf(text, sizeof text, "%05u", count % 100000);
  dy_insert_text(r, k, text, 5);
}

void dy_insert_tu_number(DyRequest& r, int k) {
  char text[10];
  std::snprintf(text, sizeof text, "%09u", r.w.tu_index % 1000000000u);
  dy_insert_text(r, k, text, 9);
}

void dy_insert_key(DyRequest& r, int k) {
  const unsigned char* key = dy_at(r, r.w.tu_addr, 2);
  dy_insert_hex(r, k, key, 2);
}

void dy_insert_parm_byte(DyRequest& r, int k, uint8_t byte) {
  char text[4] = {kHexDigits[byte >> 4], kHexDigits[byte & 0xF], ' ', ' '};
  dy_insert_text(r, k, text, 4);
}

void dy_fault(DyRequest& r, uint16_t id, int inserts) {
  char* digits = r.w.error_count.text;
  // A 9 turns to 0 and carries left; the first other digit takes the carry and ends the loop:
  // 00000009 becomes 00000010.
  for (int i = 7; i >= 0; --i) {  // decimal, with carry over the 8 digits
    if (digits[i] != '9') {
      ++digits[i];
      break;
    }
    digits[i] = '0';
  }
  send(r, kDySiteFault, id, nullptr, inserts);
}

void dy_notice(DyRequest& r, uint16_t id, int inserts) {
  // The site selects the cache cell of the call; all three sites name the same program.
  const int site = id == kDyaUnknownVerb   ? kDySiteUnknownVerb
                   : id == kDyaVerbNotDone ? kDySiteVerbName
                                           : kDySiteFault;
  send(r, site, id, nullptr, inserts);
}

// Slot order is the order in which send passes the inserts: count, unit number, key.
void dy_fault_count(DyRequest& r, uint16_t count) {
  dy_insert_count(r, 0, count);
  dy_insert_tu_number(r, 1);
  dy_insert_key(r, 2);
  dy_fault(r, kDyaBadCount, 3);
}

void dy_fault_length(DyRequest& r, uint16_t length) {
  dy_insert_count(r, 0, length);
  dy_insert_tu_number(r, 1);
  dy_insert_key(r, 2);
  dy_fault(r, kDyaBadLength, 3);
}

void dy_fault_parm(DyRequest& r, uint16_t id, uint8_t byte) {
  dy_insert_parm_byte(r, 0, byte);
  dy_insert_tu_number(r, 1);
  dy_insert_key(r, 2);
  dy_fault(r, id, 3);
}

void dy_fault_unit(DyRequest& r, uint16_t id) {
  dy_insert_tu_number(r, 0);
  dy_insert_key(r, 1);
  dy_fault(r, id, 2);
}

void dy_codeset(DyRequest& r, int site, uint8_t function, uint32_t length, char* buffer) {
  uint8_t code = function;
  unsigned char length_item[4];
  // The length travels as a big-endian fullword, while sizes carries the same number natively. The
  // buffer is converted in place.
  dy_put32be(length_item, length);
  void* items[3] = {&code, length_item, buffer};
  const uint32_t sizes[3] = {1, 4, length};
  r.w.return_code = r.ops.call(r.ops.context, site, 3, items, sizes);
}

void dy_collect_return_unit(DyRequest& r) {
  // Reads the LEN under the cursor, so this must run before dy_next_value moves it; otherwise a
  // later value's length would bound the answer.
  const uint16_t first_len = dy_value_length(r);
  if (r.w.return_tu_count >= kDyMaxReturnUnits) dy_raise(r, kDyErrSubscript);
  // Size 0 merely turns the address into a pointer; the return phase checks the storage again when
  // it writes.
  r.w.return_tu_addr[r.w.return_tu_count++] = {dy_at(r, r.w.tu_addr, 0), first_len};
}
