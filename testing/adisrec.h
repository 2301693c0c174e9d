// The recording "ADIS" (adisrec.cpp, built as ADIS.so alone in its directory, so that a test
// offers it or not by what it puts on COBPATH) and the programs that call the ADIS bridge
// (adisrec_prog.cpp, KITADIS.so).
//
// ADIS records each call's five argument words and a copy of the block as it arrived, runs the
// test's procedure (while the bridge holds its locks), then writes block bytes 20-22 from the
// script and answers the control's result. A test reaches the record through adisrec_control,
// found with dlsym in the loaded module. Calls from several threads are recorded in turn.
//
// KITADIS(&proc) keeps proc for the programs ADISP and ADISQ (no entry protocol); each of them
// runs the entry protocol and answers proc(its number 0 or 1, its frame). ADISP's header has no
// program-kind bit; ADISQ's has kind bit 0x01, so its register block is the start of its 32-byte
// working storage. The programs always return to their caller.
#pragma once

#include <cstdint>

struct ProgramFrame;

struct AdisRecCall {
  void* args[5];              // parameter, data, item address, block, user word
  unsigned char block[24];    // the block as ADIS received it
};

struct AdisRecControl {
  unsigned char script[16][3];  // call n writes script[n] into block bytes 20-22 ...
  int scripted;                 // ... while n < scripted; later calls leave them
  int32_t result;             // answered by each call
  void (*during)(void* argument);  // run inside each call when not null
  void* during_argument;
  AdisRecCall calls[16];
  int count;                  // calls made (the record keeps the first 16)
};

using AdisRecControlProc = AdisRecControl* (*)();

using KitAdisProc = int32_t (*)(int program, ProgramFrame* frame);
