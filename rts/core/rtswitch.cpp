// Run-time switches. See rtswitch.h.
#include "rts/core/rtswitch.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "rts/core/mmkey.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtmutex.h"
#include "rts/core/rttune.h"
#include "rts/loader/svevent.h"

// Turns switch strings into values in rt_config_block, either at once or after a wait in a queue,
// as the phase in g_sw decides. rt_switch_module_init makes the lock and hands in COBSW;
// rt_switch_apply then sets the phase and drains the queue, and later strings are parsed on
// arrival. Listeners are called after each such change to pick up the new values. The save and
// restore procedures carry the same values through the run-unit hand-over, and a restore closes
// the phase to further strings.
RT_MODULE_VERSION("rtswitch");

namespace {

constexpr uint16_t kTagSwitchQueue = 358;

// Node and text are one allocation, so a single mm_free releases both.
struct QueueNode {
  QueueNode* next;
  char* text;  // points at the copy that follows the node
};

// Process-wide state, guarded by lock once lock_made is set.
struct SwitchState {
  RtMutex lock;
  std::atomic<bool> lock_made{false};
  int phase = kSwitchPhaseQueueing;
  QueueNode* first = nullptr;
  QueueNode* last = nullptr;
  RtSwitchListener* listeners = nullptr;
};
SwitchState g_sw;

class SwitchLock {
 public:
  // Remembers whether the lock was entered, so the destructor leaves it only in that case, even if
  // lock_made changes meanwhile.
  SwitchLock() : held_(g_sw.lock_made.load(std::memory_order_acquire)) {
    if (held_) rt_mutex_enter(&g_sw.lock);
  }
  ~SwitchLock() {
    if (held_) rt_mutex_leave(&g_sw.lock);
  }
  SwitchLock(const SwitchLock&) = delete;
  SwitchLock& operator=(const SwitchLock&) = delete;

 private:
  bool held_;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads all digits from *p on; the value stops at 0xFFFFFFFF instead of wrapping, so that a long
// number can neither land on a small switch number nor turn a large limit into a small one.
uint32_t take_number(const char*& p) {
  uint32_t n = 0;
  for (; is_digit(*p); ++p) {
    uint32_t d = static_cast<uint32_t>(*p - '0');
    // The test comes before the multiplication, so nothing wraps. From 429496729, a digit 5 still
    // gives 4294967295 exactly, while a 6 saturates; further digits then keep the value there.
    n = n > (0xFFFFFFFFu - d) / 10 ? 0xFFFFFFFFu : n * 10 + d;
  }
  return n;
}

// Copies the bits unchanged into the signed field: a saturated number is stored as -1 and reads
// back as 0xFFFFFFFF.
void put_limit(int32_t* field, uint32_t value) { std::memcpy(field, &value, sizeof value); }

// Listeners may deregister themselves: the next record is read before each call.
void call_listeners() {
  for (RtSwitchListener* l = g_sw.listeners; l;) {
    RtSwitchListener* next = l->next;
    if (l->procedure) l->procedure();
    l = next;
  }
}

int run_unit_switches(ThreadContext*, void* argument) {
  const auto* record = static_cast<const SubsystemRecord*>(argument);
  // The request lacks kSwitchIfQueueing, so it replaces whatever phase was set before. A null
  // record counts as one without the flag.
  if (!record || !(record->flags & 0x01)) rt_switch_apply(kSwitchNumeric);
  return 0;
}

}  // namespace

RtSwitchResource rt_switch_resource = {2, rt_switch_saved_size, rt_switch_save, rt_switch_restore,
                                       nullptr};

// A sign holds for everything after it until the next sign, and a text starts as on: "-12D+3"
// turns COBOL switch 12 and level 0 of D off, then switch 3 on.
void rt_switch_parse(const char* text, int phase) {
  RtsConfigBlock& b = rt_config_block;
  bool on = true;
  for (const char* p = text; *p;) {
    char c = *p;
    if (is_digit(c)) {
      uint32_t n = take_number(p);
      // Numbers of 64 and above are read to their end and then ignored.
      if ((phase & kSwitchNumeric) && n < 64) b.cobol_switch[n] = on ? 1 : 0;
      continue;
    }
    ++p;
    // Without case sensitivity the lower-case branches below are never reached: "d500" becomes D
    // with level 5, not a limit.
    if (!b.case_sensitivity && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') {
      int level = 0;
      if (is_digit(*p)) {
        // Only the first digit picks the level, and 8 or 9 leaves it at 0. "D35" means level 3,
        // bit 0x08, and the 5 is skipped so that it cannot set COBOL switch 5.
        if (*p <= '7') level = *p - '0';
        while (is_digit(*p)) ++p;
      }
      // Level 0 of A stays settable in every phase.
      if ((phase & kSwitchLetters) || (level == 0 && c == 'A')) {
        uint8_t& byte = b.letter_switches[c - 'A'];
        byte = on ? static_cast<uint8_t>(byte | (1u << level))
                  : static_cast<uint8_t>(byte & ~(1u << level));
      }
    } else if (c == 'd' || c == 'l' || c == 's') {
      // The number is taken in every phase, so its digits never reach the COBOL switches.
      uint32_t n = take_number(p);
      if (phase & kSwitchLetters) {
        // The sign plays no part for a limit, and a letter without digits stores 0.
        put_limit(c == 'd'   ? &b.dynamic_dictionary_limit
                  : c == 'l' ? &b.dynamic_memory_limit
                             : &b.sort_memory,
                  n);
      }
    } else if (c >= 'a' && c <= 'z') {
      if (phase & kSwitchLetters) b.lower_switches[c - 'a'] = on ? 1 : 0;
    } else if (c == '+') {
      on = true;
    } else if (c == '-') {
      on = false;
    }
  }
  // Done after every string, whether or not it held an l item.
  uint32_t limit;
  std::memcpy(&limit, &b.dynamic_memory_limit, sizeof limit);
  mm_set_limit(limit);
}

void rt_switch_queue(const char* text) {
  if (!text) return;
  SwitchLock hold;
  if (g_sw.phase == kSwitchPhaseOff) return;
  if (g_sw.phase != kSwitchPhaseQueueing) {
    // The lock is held through the parse and the listeners, so a listener that queues a string
    // itself relies on the lock being recursive.
    rt_switch_parse(text, g_sw.phase);
    call_listeners();
    return;
  }
  size_t length = std::strlen(text);
  auto* node = static_cast<QueueNode*>(
      mm_alloc(sizeof(QueueNode) + length + 1, nullptr, nullptr, 0, kTagSwitchQueue));
  if (!node) return;
  node->next = nullptr;
  node->text = reinterpret_cast<char*>(node + 1);
  std::memcpy(node->text, text, length + 1);
  if (g_sw.last)
    g_sw.last->next = node;
  else
    g_sw.first = node;
  g_sw.last = node;
}

void rt_switch_apply(int request) {
  SwitchLock hold;
  if ((request & kSwitchIfQueueing) && g_sw.phase != kSwitchPhaseQueueing) return;
  // The request is stored whole: kSwitchPhaseInit leaves 35 (32 + 2 + 1) as the phase. The parser
  // tests only the bits 1 and 2, so the extra 32 does not matter there.
  g_sw.phase = request;
  QueueNode* node = g_sw.first;
  // The list is detached first; with the phase already changed, the drain works on a chain that no
  // longer hangs from g_sw.
  g_sw.first = g_sw.last = nullptr;
  while (node) {
    QueueNode* next = node->next;
    rt_switch_parse(node->text, request);
    mm_free(node, nullptr, 0);
    node = next;
  }
  call_listeners();
}

void zKt_rt_switch_register(RtSwitchListener* listener) {
  SwitchLock hold;
  // The list is not searched first, so the caller must not pass a record that is still linked; its
  // next would then point back into the list.
  listener->next = g_sw.listeners;
  g_sw.listeners = listener;
  // A listener that arrives after the queue was applied has missed that call, so it gets one now.
  if (g_sw.phase != kSwitchPhaseQueueing && listener->procedure) listener->procedure();
}

void zKt_rt_switch_deregister(RtSwitchListener* listener) {
  SwitchLock hold;
  // Walks the links rather than the records, so removing the head needs no case of its own.
  for (RtSwitchListener** link = &g_sw.listeners; *link; link = &(*link)->next) {
    if (*link == listener) {
      *link = listener->next;
      return;
    }
  }
}

uint8_t* zK_rt_switches_addr() {
  // Computed as an integer: the result lies outside the block and is only a base for offsets.
  return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(rt_config_block.letter_switches) -
                                    48);
}

// ---- Resource procedures -------------------------------------------------------------------

uint32_t rt_switch_saved_size(uint32_t flags) { return (flags & 0x01) ? 0 : kSwitchSavedSize; }

int rt_switch_save(ThreadContext*, void* destination, uint32_t length) {
  if (length < kSwitchSavedSize) return 0;
  const RtsConfigBlock& b = rt_config_block;
  auto* out = static_cast<uint8_t*>(destination);
  SwitchLock hold;
  // The offsets must match rt_switch_restore: three limits fill 0 to 11, 64 COBOL bytes reach 76,
  // 26 letter bytes reach 102, and 26 more end at 128, kSwitchSavedSize.
  std::memcpy(out + 0, &b.dynamic_dictionary_limit, 4);
  std::memcpy(out + 4, &b.sort_memory, 4);
  std::memcpy(out + 8, &b.dynamic_memory_limit, 4);
  std::memcpy(out + 12, b.cobol_switch, sizeof b.cobol_switch);
  std::memcpy(out + 76, b.letter_switches, sizeof b.letter_switches);
  std::memcpy(out + 102, b.lower_switches, sizeof b.lower_switches);
  return 1;
}

int rt_switch_restore(ThreadContext*, const void* data, uint32_t length) {
  if (length < kSwitchSavedSize) return 0;
  RtsConfigBlock& b = rt_config_block;
  const auto* in = static_cast<const uint8_t*>(data);
  SwitchLock hold;
  std::memcpy(&b.dynamic_dictionary_limit, in + 0, 4);
  std::memcpy(&b.sort_memory, in + 4, 4);
  std::memcpy(&b.dynamic_memory_limit, in + 8, 4);
  std::memcpy(b.cobol_switch, in + 12, sizeof b.cobol_switch);
  std::memcpy(b.letter_switches, in + 76, sizeof b.letter_switches);
  std::memcpy(b.lower_switches, in + 102, sizeof b.lower_switches);
  // Enters the lock again on the same thread. Strings still queued are parsed with phase 0 and
  // freed, so apart from level 0 of A they cannot override the restored switches; later strings
  // are ignored.
  rt_switch_apply(kSwitchPhaseOff);
  return 1;
}

// ---- Hooks -----------------------------------------------------------------------------------

int rt_switch_event_hook(ThreadContext*, void*) {
  sv_event_register(run_unit_switches, 2, 110, 35);
  sv_event_register(run_unit_switches, 3, 410, 36);
  return 0;
}

void rt_switch_resource_init() { rt_resource_register(&rt_switch_resource); }

void rt_switch_module_init() {
  // A repeated init must not initialise a mutex that may be in use.
  if (!g_sw.lock_made.load(std::memory_order_acquire)) {
    rt_mutex_init(&g_sw.lock);
    // Published only after the mutex is ready; the release pairs with the acquire load in
    // SwitchLock.
    g_sw.lock_made.store(true, std::memory_order_release);
  }
  // rt_switch_queue copies the text, so the process value is not kept.
  rt_switch_queue(std::getenv("COBSW"));
}

void rt_switch_event_init() { sv_event_register(rt_switch_event_hook, 0, 0, 37); }

void rt_switch_module_tidy(ThreadContext*) {
  // The exchange lets only one call delete the mutex, and a SwitchLock made afterwards runs
  // unlocked.
  if (g_sw.lock_made.exchange(false, std::memory_order_acq_rel)) rt_mutex_delete(&g_sw.lock);
}

void rt_switch_state_reset() {
  SwitchLock hold;
  // Pending texts are freed without being parsed, and values already in the configuration block
  // stay as they are.
  for (QueueNode* node = g_sw.first; node;) {
    QueueNode* next = node->next;
    mm_free(node, nullptr, 0);
    node = next;
  }
  g_sw.first = g_sw.last = nullptr;
  g_sw.listeners = nullptr;
  g_sw.phase = kSwitchPhaseQueueing;
}
