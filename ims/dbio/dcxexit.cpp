// What follows an exit's run: its reply (the return code at XPCB 16, read unsigned and taken as
// 0, 4, 8, 12, 16 or 20), the exit errors of an exit that cannot be called, their operator
// messages and the window of a reply of 16; and the run of assembler exits through the interface
// module IMS2ASM in mode "A".
//
// Lifetimes: exit state 4 lasts for the rest of the DL/I call (the run puts it back to 0); stop
// code 8 until the next run of the exits; exit states 12 and 16 and stop code 20 for the process,
// since the exit table and the stop code survive termination and restart.
#include <cstdio>

#include "ims/common/imswto.h"
#include "ims/dbio/dcx.h"

using namespace dcx;

namespace {

constexpr uint8_t kAsmRun = 0x04, kAsmDiscard = 0xD1, kAsmCheck = 0xC1;
constexpr uint8_t kAsmLoad = 0x11;         // answer flag: "LOAD2ASM" to DBX42CAN
constexpr uint8_t kAsmNotFound = 0x10;     // status: exit program not found
constexpr uint8_t kAsmQuiet = 0x1C;        // status that needs no "POP2ASM " with return code 4
constexpr int32_t kAsmTooOld = 24;
// The IMS2ASM area: the name field, then the block.
constexpr uint32_t kAsmBlock = 8;
constexpr uint32_t kAsmFlag = kAsmBlock + 1, kAsmLevel = kAsmBlock + 2, kAsmStatus = kAsmBlock + 3,
                   kAsmName = kAsmBlock + 4;
constexpr uint32_t kAsmBlockSize = 12;

// The exit name up to its first blank (at most 8 characters).
size_t name_length(const unsigned char* name) {
  size_t n = 0;
  while (n < 8 && name[n] != ' ' && name[n] != 0) ++n;
  return n;
}

// Appends s (n bytes) to line of the operator text at *at.
void put(unsigned char* text, uint32_t line, size_t* at, const void* s, size_t n) {
  *at = ims_wto_put(text, line, *at, s, n);
}
void put(unsigned char* text, uint32_t line, size_t* at, const char* s) {
  put(text, line, at, s, std::strlen(s));
}

// value modulo 1,000 as three digits.
void digits3(char* out, uint32_t value) {
  const uint32_t v = value % 1000;
  out[0] = static_cast<char>('0' + v / 100);
  out[1] = static_cast<char>('0' + v / 10 % 10);
  out[2] = static_cast<char>('0' + v % 10);
}

}  // namespace

// Acts on the reply of exit (its exit-table entry) in xpcb; cell names the COBOL exit.
void Dcx::reply(unsigned char* exit, const unsigned char* xpcb, const unsigned char* cell) {
  const uint16_t rc = rt_get_be16(xpcb + kXpcbReturn);
  unsigned char* state = exit + kExitState;
  if (rc >= 20) {
    s_.stop = 20;
    reply_message(exit, xpcb, "EXIT REQUESTED TERMINATION OF DATA CAPTURE FOR THIS REGION");
  } else if (rc >= 16) {
    put16(state, 16);
    reply_window(exit, xpcb);
  } else if (rc >= 12) {
    if (s_.mode == 'A') {
      run_asm(exit, const_cast<unsigned char*>(xpcb), kAsmDiscard);
    } else {
      ops_.ims.cancel(ops_.ims.context, cell);
    }
    put16(state, 12);
    reply_message(exit, xpcb, "EXIT REQUESTED TO BE IGNORED (DUMMY EXIT)");
  } else if (rc >= 8) {
    s_.stop = 8;
    reply_message(exit, xpcb, "EXIT REQUESTED IMMEDIATE RETURN TO APPLICATION");
  } else if (rc >= 1) {
    put16(state, 4);
    s_.exit_skipped = true;
  }
}

// The two-line operator message of a reply taken as 8, 12 or 20.
void Dcx::reply_message(const unsigned char* exit, const unsigned char* xpcb, const char* line2) {
  unsigned char* text = ims_wto_text(b_.work);
  size_t at = 0;
  char number[3];
  put(text, 0, &at, "DATA CAPTURE EXIT \"");
  put(text, 0, &at, exit, name_length(exit));
  put(text, 0, &at, "\" RETURN CODE ");
  digits3(number, rt_get_be16(xpcb + kXpcbReturn));
  put(text, 0, &at, number, 3);
  put(text, 0, &at, ", REASON ");
  digits3(number, rt_get_be16(xpcb + kXpcbReason));
  put(text, 0, &at, number, 3);
  at = 0;
  put(text, 1, &at, line2);
  rc_ = ims_wto_send(ops_.ims, names_, kDcxSiteWto, b_, 2);
}

// Window "DX3314" of a reply taken as 16: the exit name, the return and the reason code.
void Dcx::reply_window(const unsigned char* exit, const unsigned char* xpcb) {
  unsigned char* id = b_.work + imscb::kWorkWindowId;
  std::memcpy(id, "DX3314", 6);
  std::memset(b_.work + imscb::kWorkWindowAnswer, 0, 6);
  unsigned char* l = s_.lines;
  std::memset(l, ' ', 3 * kWindowLine);
  std::memcpy(l, exit, name_length(exit));
  char number[3];
  digits3(number, rt_get_be16(xpcb + kXpcbReturn));
  std::memcpy(l + kWindowLine, number, 3);
  digits3(number, rt_get_be16(xpcb + kXpcbReason));
  std::memcpy(l + 2 * kWindowLine, number, 3);
  call(kDcxSiteWindow,
       {ims_ref(id, 6), ims_ref(b_.work + imscb::kWorkWindowAnswer, 6), ims_ref(l, 76),
        ims_ref(l + kWindowLine, 76), ims_ref(l + 2 * kWindowLine, 76)});
}

// Exit error cause (1 COBOL exit not found or loaded, 2 IMS2ASM not found, 3 IMS2ASM too old,
// 4 IMS2ASM reports the exit program not found): the exit is disabled, causes 2 and 3 stop the
// region's capture, and the operator is told.
void Dcx::exit_error(unsigned char* exit, int cause) {
  put16(exit + kExitState, 12);
  if (cause == 2 || cause == 3) s_.stop = 20;
  unsigned char* text = ims_wto_text(b_.work);
  const size_t n = name_length(exit);
  size_t at = 0;
  put(text, 0, &at, "DATA CAPTURE EXIT ERROR FOR \"");
  put(text, 0, &at, exit, n);
  put(text, 0, &at, "\" - EXIT DISABLED");
  at = 0;
  if (cause == 2) {
    put(text, 1, &at, "ZKIMS ZK370 INTERFACE MODULE \"IMS2ASM\" NOT FOUND");
  } else if (cause == 3) {
    put(text, 1, &at, "ASM CAPTURE EXITS REQUIRE IMS2ASM FROM 3.1.18 OR LATER");
  } else {
    put(text, 1, &at, "PROGRAM ");
    put(text, 1, &at, exit, n);
    put(text, 1, &at, " COULD NOT BE FOUND OR LOADED");
  }
  rc_ = ims_wto_send(ops_.ims, names_, kDcxSiteWto, b_, 2);
}

// DBX42CAN with a request word in the IMS2ASM area's name field and the block.
void Dcx::asm_request(const char* word) {
  std::memcpy(s_.asm_area, word, 8);
  call(kDcxSiteCan, {ims_ref(s_.asm_area, 8), ims_ref(s_.asm_area + kAsmBlock, kAsmBlockSize)});
}

// Runs function (run or discard) of exit through IMS2ASM, checking the interface on its first use
// in the process. False when an exit error was raised.
bool Dcx::run_asm(unsigned char* exit, unsigned char* xpcb, uint8_t function) {
  unsigned char* a = s_.asm_area;
  unsigned char* block = a + kAsmBlock;
  block[0] = function;
  a[kAsmStatus] = 0;
  int32_t result = 0;
  if (s_.asm_checked != 'Y') {
    const uint8_t kept = block[0];
    block[0] = kAsmCheck;
    a[kAsmLevel] = 4;
    if (!ims_call_optional(ops_.ims, names_, kDcxSiteAsm, {ims_ref(block, kAsmBlockSize)},
                           &result)) {
      exit_error(exit, 2);
      return false;
    }
    rc_ = result;
    if (result == kAsmTooOld) {
      exit_error(exit, 3);
      return false;
    }
    if (result >= 0 && result < 4) a[kAsmLevel] = static_cast<uint8_t>(result);
    if (a[kAsmFlag] == kAsmLoad) asm_request("LOAD2ASM");
    s_.asm_checked = 'Y';
    block[0] = kept;
  }
  std::memcpy(a, exit, 8);
  std::memcpy(a + kAsmName, exit, 8);
  if (!ims_call_optional(ops_.ims, names_, kDcxSiteAsm,
                         {ims_ref(block, 1), ims_ref(a, 8), ims_ref(xpcb, kXpcbSize)}, &result)) {
    exit_error(exit, 2);
    return false;
  }
  rc_ = result;
  if (a[kAsmFlag] == kAsmLoad) asm_request("LOAD2ASM");
  const uint8_t status = a[kAsmStatus];
  if (status == kAsmNotFound && block[0] != kAsmDiscard) {
    exit_error(exit, 4);
    return false;
  }
  if (status > 0 && !(status == kAsmQuiet && result == 4)) asm_request("POP2ASM ");
  return true;
}

// Runs exit (its exit-table entry) on xpcb: through IMS2ASM in mode "A", else the COBOL program
// of its name called with the exception flag; then acts on its reply.
void Dcx::call_exit(unsigned char* exit, unsigned char* xpcb) {
  if (s_.mode == 'A') {
    if (run_asm(exit, xpcb, kAsmRun)) reply(exit, xpcb, nullptr);
    return;
  }
  // The cell is made afresh for each call, so no cached target outlives a cancel of the exit.
  const size_t n = name_length(exit);
  unsigned char cell[8 + 1 + 1 + 8 + 1] = {};
  cell[9] = static_cast<unsigned char>(n);
  std::memcpy(cell + 10, exit, n);
  cell[10 + n] = ' ';
  bool found = true;
  const ImsArg arg = ims_ref(xpcb, kXpcbSize);
  rc_ = ops_.ims.call(ops_.ims.context, cell, &arg, 1, kImsCallOptional, &found);
  if (!found) {
    exit_error(exit, 1);
    return;
  }
  reply(exit, xpcb, cell);
}
