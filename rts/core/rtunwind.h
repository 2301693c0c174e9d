// The run time's one internal unwind.
//
// A run unit, a thread or a tidy walk is left abnormally by throwing RtUnwind. It is thrown only by
// the run time and caught only at the armed bases named by RtBase: the run-unit base, a thread's
// base, the tidy walk's resume point, a screen session's base, a server run unit's base and the
// start routine of a thread the run time started. No
// other exception crosses an exported entry.
#pragma once

#include <cstdint>

enum class RtBase : uint8_t {
  RunUnit,        // the base armed by the main entry or the outermost call
  Thread,         // the base of a thread started by the run time's thread routines
  TidyResume,     // the tidy walk: go on with the hook after the failed one
  Session,        // the base of a screen session routine that runs a program
  ServerRunUnit,  // the base of a server-mode run unit
  ThreadExit,     // the start routine of a thread the run time started: the thread ends
  Parked,         // the outermost call of a killed thread from outside: the thread parks there
};

struct RtUnwind {
  RtBase base;
  int value;
};

[[noreturn]] inline void rt_unwind_to(RtBase base, int value) { throw RtUnwind{base, value}; }
