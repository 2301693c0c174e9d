// KITDEVNM: a program that calls a run-time routine as a generated CALL does, so that the routine
// sees a caller's frame and a call descriptor giving each argument's size.
#pragma once

#include <cstdint>

// What KITDEVNM is asked to call: the routine's name (NUL-terminated; a call-by-number routine
// is its one byte, as in CALL x"A0"), then count items by reference, each an address and the
// size the descriptor gives it. The routine's answer is stored in rc and answered.
struct KitDevCall {
  char name[16];
  int32_t count;
  struct {
    void* address;
    uint32_t size;
  } items[3];
  int32_t rc;
};
