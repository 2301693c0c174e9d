// The process-exit gate. See owexit.h.
//
// The claimer publishes its claim, later closes the gate and then reads the section count; a
// section publishes its count and then reads the claim and the close. All of these are
// sequentially consistent, so of a section and a close at the same moment one always sees the
// other: the closer waits for the section, or the section is refused.
#include "rts/core/owexit.h"

#include <atomic>

#include "rts/core/owsync.h"

namespace {

struct ExitGate {
  std::atomic<uintptr_t> owner{0};  // the claiming thread's token, 0 when free
  std::atomic<int32_t> sections{0}; // threads' sections under way, nested ones included
  std::atomic<uint32_t> closed{0};  // 1 once the teardown may begin; never opens again
};

constinit ExitGate g_gate{};

thread_local char t_token;           // its address names the thread while it lives
thread_local int32_t t_claims = 0;   // nested claims of this thread, taken or counted
thread_local int32_t t_sections = 0; // nested sections of this thread
thread_local bool t_closer = false;  // this thread closed the gate: its own teardown goes on

uintptr_t self() { return reinterpret_cast<uintptr_t>(&t_token); }

void sections_sub(int32_t n) {
  if (n == 0) return;
  g_gate.sections.fetch_sub(n, std::memory_order_seq_cst);
  g_gate.sections.notify_all();
}

// Waits while the gate is held by the thread of token owner, or, with none, while it is closed.
void wait_for_gate(uintptr_t owner) {
  ow_wait_begin();
  if (owner) {
    g_gate.owner.wait(owner, std::memory_order_seq_cst);
  } else {
    g_gate.closed.wait(1, std::memory_order_seq_cst);
  }
  ow_wait_end();
}

}  // namespace

void ow_exit_claim(bool take) {
  ++t_claims;
  if (!take) return;
  uintptr_t me = self();
  for (;;) {
    uintptr_t seen = 0;
    if (g_gate.owner.compare_exchange_strong(seen, me, std::memory_order_seq_cst) || seen == me) return;
    // Sections of this thread must not hold up the other thread's close while this one waits.
    int32_t mine = t_sections;
    sections_sub(mine);
    wait_for_gate(seen);
    if (mine) g_gate.sections.fetch_add(mine, std::memory_order_seq_cst);
  }
}

void ow_exit_unclaim() {
  if (t_claims == 0 || --t_claims > 0) return;
  uintptr_t me = self();
  if (g_gate.owner.compare_exchange_strong(me, 0, std::memory_order_seq_cst)) g_gate.owner.notify_all();
}

bool ow_exit_claimed_here() { return g_gate.owner.load(std::memory_order_seq_cst) == self(); }

bool ow_exit_section_enter(bool wait) {
  if (t_sections > 0) {
    ++t_sections;
    g_gate.sections.fetch_add(1, std::memory_order_seq_cst);
    return true;
  }
  uintptr_t me = self();
  for (;;) {
    g_gate.sections.fetch_add(1, std::memory_order_seq_cst);
    uintptr_t owner = g_gate.owner.load(std::memory_order_seq_cst);
    bool closed = g_gate.closed.load(std::memory_order_seq_cst) != 0;
    // The claimer's and the closer's own tidy runs; another thread's claim holds up only those
    // that wait.
    if (owner == me || t_closer || (!closed && (owner == 0 || !wait))) {
      t_sections = 1;
      return true;
    }
    sections_sub(1);
    if (!wait) return false;
    wait_for_gate(closed ? 0 : owner);
  }
}

void ow_exit_section_leave() {
  --t_sections;
  sections_sub(1);
}

void ow_exit_close() {
  t_closer = true;
  g_gate.closed.store(1, std::memory_order_seq_cst);
  for (;;) {
    int32_t seen = g_gate.sections.load(std::memory_order_seq_cst);
    if (seen <= t_sections) return;
    g_gate.sections.wait(seen, std::memory_order_seq_cst);
  }
}
