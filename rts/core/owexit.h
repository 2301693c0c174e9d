// The process-exit gate: one thread ends the process, and nothing of the run time is torn down
// while another thread is still inside one of its tidy entries.
//
// A thread that sets out to end the process (cobexit, a run-time error, an abort) claims the gate
// before it touches anything. While another thread holds the claim, a claimer waits until it is
// given back; once the process ends it never is, so a second exit stops where it stood instead of
// running into a run time that is being torn down. A claim is counted per thread (an exit
// procedure that ends the run unit again claims inside the claim it runs under) and is given back
// when the outermost claim ends without ending the process (an unwind to a base).
//
// The tidy entries (cobtidy, cobthreadtidy, a thread's end) run as sections. Before the process's
// exit handlers and the library's destructor tear the run time down, the gate is closed and the
// closer waits until no other thread is inside a section. A tidy entry that finds another thread's
// claim waits for it to be given back; a thread's end that finds the gate closed does nothing
// (its blocks go with the process).
//
// The gate is made of atomics alone: it is ready before any constructor runs and stays valid until
// the process has ended. No lock is held while waiting.
#pragma once

#include <cstdint>

// Claims the gate for the calling thread, waiting while another thread holds it. take false counts
// the claim without taking the gate (a call that will resume a tidy walk, never end the process).
void ow_exit_claim(bool take);
// Ends one claim of the calling thread; the outermost gives the gate back.
void ow_exit_unclaim();
// True when the calling thread holds the gate.
bool ow_exit_claimed_here();

// Enters a tidy section. wait true: while another thread holds the gate or it is closed, waits
// (for good once the process ends). wait false: refused (false) once the gate is closed. Nested
// sections of one thread always enter.
bool ow_exit_section_enter(bool wait);
void ow_exit_section_leave();

// Closes the gate and waits until no thread other than the caller is inside a section. Later
// sections of other threads are refused or wait; the caller's own enter.
void ow_exit_close();

// A claim for one scope: taken at construction, ended when the scope ends (in the run time's exit
// paths only by an unwind, as they do not return).
class ExitClaim {
 public:
  explicit ExitClaim(bool take = true) { ow_exit_claim(take); }
  ~ExitClaim() { ow_exit_unclaim(); }
  ExitClaim(const ExitClaim&) = delete;
  ExitClaim& operator=(const ExitClaim&) = delete;
};

// A tidy section for one scope; entered() false when it was refused.
class ExitSection {
 public:
  explicit ExitSection(bool wait) : entered_(ow_exit_section_enter(wait)) {}
  ~ExitSection() {
    if (entered_) ow_exit_section_leave();
  }
  bool entered() const { return entered_; }
  ExitSection(const ExitSection&) = delete;
  ExitSection& operator=(const ExitSection&) = delete;

 private:
  bool entered_;
};
