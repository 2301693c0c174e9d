#include "ims/region/ctf.h"

#include <cstring>

#include "ims/region/regionmsg.h"

namespace {

constexpr uint8_t kTraceModule = 0x62;
constexpr uint32_t kEventFlags = 0x1000;
constexpr int32_t kMinimumStart = 5;
constexpr uint32_t kSwitchOffset = 176;  // ZKIMS_CTF_SW into the work block
constexpr int32_t kConfigLength = 260;
constexpr uint32_t kPropertySize = 100;
constexpr uint16_t kMaxLines = 10;

enum Monitor { kTable = 0, kMessage = 1, kSpare = 2 };

// Tracer table order; entry n's flag is flag n.
constexpr const char* kNames[kCtfTracers] = {
    "ZK.IMS",         "ZK.IMS.DBPCB",       "ZK.IMS.IOPCB",       "ZK.IMS.PCBAREA",
    "ZK.IMS.SSA",     "ZK.IMS.IOAREA",      "ZK.IMS.CALLCOUNTS",  "ZK.IMS.CALLTIMING",
    "ZK.IMS.CONTEXT", "ZK.IMS.CONTEXT.DBC", "ZK.IMS.CONTEXT.MPR", "ZK.IMS.CONTEXT.CDB",
    "ZK.IMS.CONTEXT.JES", "ZK.IMS.CONTEXT.KDXA", "ZK.IMS.CONTEXT.CMDLINE"};
constexpr int kComponent = 0;
constexpr int kLastItem = 7;
constexpr int kContext = 8;
constexpr int kRegionContexts = 6;  // region codes 1 to 6 select tracers 9 to 14

// One call of an entry: the state, the operations, the caller's blocks and the return code.
struct Ctf {
  CtfState& s;
  const CtfOps& ops;
  ImsBlocks blocks;
  int32_t rc;

  const ImsOps& ims() const { return *ops.ims; }
  bool threads() const { return blocks.region[imscb::kRegionLockSwitch] == 1; }
};

// The table's counts, positions and levels are read without the thread lock while registration
// or the callback may be changing them (the facility can call back as soon as a tracer is
// registered): each is one atomic word, and an entry is filled before the count that shows it.
uint32_t in_use(const CtfState& s) { return __atomic_load_n(&s.in_use, __ATOMIC_ACQUIRE); }
void put_in_use(CtfState& s, uint32_t n) { __atomic_store_n(&s.in_use, n, __ATOMIC_RELEASE); }
uint32_t item_count(const CtfState& s) { return __atomic_load_n(&s.item_count, __ATOMIC_ACQUIRE); }
int32_t position_of(const CtfState& s, int k) {
  return __atomic_load_n(&s.position[k], __ATOMIC_ACQUIRE);
}
void put_position(CtfState& s, int k, int32_t e) {
  __atomic_store_n(&s.position[k], e, __ATOMIC_RELEASE);
}
int32_t level_at(const CtfState& s, int32_t e) {
  return __atomic_load_n(&s.table[e].level, __ATOMIC_RELAXED);
}
void put_level(CtfState& s, int32_t e, int32_t level) {
  __atomic_store_n(&s.table[e].level, level, __ATOMIC_RELAXED);
}

// --- Locks, thread mode only --------------------------------------------------------------------

// A monitor routine's result other than 0 ends the run unit through the report.
void monitor_check(const Ctf& c, int result, const char* routine) {
  if (result != 0) c.ops.error_report(result, routine);
}

void table_read(const Ctf& c) {
  if (c.threads()) monitor_check(c, c.ops.monitor_read(c.s.monitors[kTable]), "CBL_MONITOR_READ");
}
void table_unread(const Ctf& c) {
  if (c.threads()) {
    monitor_check(c, c.ops.monitor_unread(c.s.monitors[kTable]), "CBL_MONITOR_UNREAD");
  }
}

void thread_lock(Ctf& c) {
  if (c.threads()) c.rc = ims_call(c.ims(), ctf_names(), kImsSiteLock, {});
}
void thread_unlock(Ctf& c) {
  if (c.threads()) c.rc = ims_call(c.ims(), ctf_names(), kImsSiteUnlock, {});
}

void monitors_open(const Ctf& c) {
  for (void*& m : c.s.monitors) {
    monitor_check(c, c.ops.monitor_open(&m, 0), "CBL_MONITOR_OPEN_INTRA");
  }
}
void monitors_close(const Ctf& c) {
  for (void*& m : c.s.monitors) {
    monitor_check(c, c.ops.monitor_close(m), "CBL_MONITOR_CLOSE");
    m = nullptr;
  }
}

bool initialised(const CtfState& s) { return __atomic_load_n(&s.initialised, __ATOMIC_ACQUIRE); }
bool inactive(const CtfState& s) { return __atomic_load_n(&s.inactive, __ATOMIC_ACQUIRE); }

// --- Messages -----------------------------------------------------------------------------------

// Message id from IMSWND.MSG as an operator message, with at most one 4-byte variable.
void message(Ctf& c, const char* id, const int32_t* variable) {
  const bool threads = c.threads();
  if (threads) {
    monitor_check(c, c.ops.monitor_write(c.s.monitors[kMessage]), "CBL_MONITOR_WRITE");
  }
  RegionMessage m{kCtfSiteMsg, kCtfSiteWto, c.s.msg_request, c.s.text, kMaxLines, 0};
  if (threads) {
    m.enq_site = kCtfSiteEnq;
    m.deq_site = kCtfSiteDeq;
  }
  m.drop_blank_lines = true;
  std::memset(c.s.text, ' ', sizeof c.s.text);
  if (variable) {
    c.rc = region_message(c.ims(), ctf_names(), c.blocks, m, id, {ims_ref(variable, 4)});
  } else {
    c.rc = region_message(c.ims(), ctf_names(), c.blocks, m, id, {});
  }
  if (threads) {
    monitor_check(c, c.ops.monitor_unwrite(c.s.monitors[kMessage]), "CBL_MONITOR_UNWRITE");
  }
}

// --- Registration -------------------------------------------------------------------------------

// The level of a tracer as the facility tells it; -1 when it cannot be read.
int32_t level_of(const CtfOps& ops, void* handle) {
  uint32_t level = 0;
  void* h = handle;
  if (ops.tracer_level_get(0, &h, &level) != 0) return -1;
  return static_cast<int32_t>(level);
}

// Tracer k: its entry (an entry in use with the same first 16 characters, when the name has no
// more), else a new entry with the callback registered for it. A tracer the facility refuses
// gets no entry: it counts as a tracer without a level.
void register_tracer(Ctf& c, int k) {
  CtfState& s = c.s;
  const char* name = kNames[k];
  const size_t length = std::strlen(name);
  char field[16];
  std::memset(field, ' ', sizeof field);
  std::memcpy(field, name, length < 16 ? length : 16);
  if (length <= 16) {
    for (uint32_t e = 0; e < in_use(s); ++e) {
      if (std::memcmp(s.table[e].name, field, 16) == 0) {
        put_position(s, k, static_cast<int32_t>(e));
        return;
      }
    }
  }
  put_position(s, k, -1);
  void* handle = nullptr;
  if (c.ops.tracer_get(0, name, &handle) != 0) return;
  const uint32_t n = in_use(s);
  CtfEntry& e = s.table[n];
  e.handle = handle;
  std::memcpy(e.name, field, 16);
  put_in_use(s, n + 1);
  put_position(s, k, static_cast<int32_t>(n));
  CtfNotifyBlock block{};
  block.component = handle;
  block.callback = c.ops.callback();
  if (c.ops.tracer_notify(0, &block) != 0) message(c, "CT0002", nullptr);
}

// The lowest level, starting at 5, among the item count's entries that have one.
int32_t item_minimum(const CtfState& s) {
  int32_t minimum = kMinimumStart;
  for (uint32_t e = 0; e < item_count(s); ++e) {
    const int32_t level = level_at(s, static_cast<int32_t>(e));
    if (level != -1 && level < minimum) minimum = level;
  }
  return minimum;
}

void set_component_level(const CtfOps& ops, int32_t level) {
  uint32_t value = static_cast<uint32_t>(level);
  ops.level(0, kNames[kComponent], &value);
}

// Registers the fifteen tracers and reads their levels; the output form goes to the flags.
void register_all(Ctf& c, unsigned char* flags) {
  CtfState& s = c.s;
  for (int k = kComponent; k <= kLastItem; ++k) register_tracer(c, k);
  __atomic_store_n(&s.item_count, in_use(s), __ATOMIC_RELEASE);
  for (uint32_t e = 0; e < item_count(s); ++e) {
    put_level(s, static_cast<int32_t>(e), level_of(c.ops, s.table[e].handle));
  }
  const int32_t minimum = item_minimum(s);
  const int32_t component = position_of(s, kComponent);
  void* handle = component < 0 ? nullptr : s.table[component].handle;
  if (component >= 0 && level_at(s, component) == -1 && minimum != kMinimumStart) {
    put_level(s, component, minimum);
    set_component_level(c.ops, minimum);
  }
  char value[kPropertySize];
  std::memset(value, ' ', sizeof value);
  if (c.ops.property_get(0, &handle, "OUTPUT", kPropertySize,
                         reinterpret_cast<uint32_t*>(value)) == 0) {
    std::memcpy(flags + kCtfOutputForm, value, 8);
  } else {
    std::memcpy(flags + kCtfOutputForm, "TEXT    ", 8);
  }
  for (int k = kContext; k < kCtfTracers; ++k) {
    register_tracer(c, k);
    const int32_t e = position_of(s, k);
    if (e >= 0) put_level(s, e, level_of(c.ops, s.table[e].handle));
  }
}

void flags_off(unsigned char* flags) { std::memset(flags, 'q', kCtfTracers); }

// Initialisation: false when it found no trace configuration (the call ends there).
bool initialise(Ctf& c, unsigned char* flags) {
  CtfState& s = c.s;
  thread_lock(c);
  if (initialised(s)) {
    thread_unlock(c);
    return true;
  }
  if (c.threads()) monitors_open(c);
  put_in_use(s, 0);
  __atomic_store_n(&s.item_count, 0, __ATOMIC_RELEASE);
  char config[kConfigLength];
  std::memset(config, ' ', sizeof config);
  c.ops.env_read("ZKTRACE_CONFIG", config, kConfigLength);
  bool blank = true;
  for (char ch : config) blank = blank && ch == ' ';
  if (blank) {
    flags_off(flags);
    __atomic_store_n(&s.inactive, true, __ATOMIC_RELEASE);
  } else {
    register_all(c, flags);
  }
  __atomic_store_n(&s.initialised, true, __ATOMIC_RELEASE);
  thread_unlock(c);
  return !blank;
}

// A level as one signed digit: its last digit, with X'40' added for a negative level.
unsigned char flag_of(int32_t level) {
  const int64_t magnitude = level < 0 ? -static_cast<int64_t>(level) : level;
  const auto digit = static_cast<unsigned char>('0' + magnitude % 10);
  return level < 0 ? static_cast<unsigned char>(digit + 0x40) : digit;
}

// The stored level of tracer k; -1 when it has no entry.
int32_t tracer_level(const CtfState& s, int k) {
  const int32_t e = position_of(s, k);
  return e < 0 ? -1 : level_at(s, e);
}

void emit(Ctf& c, void* handle, const TraceEvent* event, bool report) {
  const int32_t result = c.ops.trace(kEventFlags, &handle, event);
  if (result != 0 && report) message(c, "CT0003", &result);
}

}  // namespace

ImsNames& ctf_names() {
  static ImsNames names{"ZKIMSMSG", "ZKIMSWTO", "ZKIMSCB_ENQ", "ZKIMSCB_DEQ"};
  return names;
}

int32_t ctf_request(CtfState& s, const CtfOps& ops, int32_t function, unsigned char* flags,
                    const TraceEvent* event) {
  Ctf c{s, ops, ims_blocks(*ops.ims, ctf_names()), 0};
  const ImsTrace trace(*ops.ims, c.blocks, kTraceModule);
  c.rc = trace.before(c.rc);
  uint8_t state = __atomic_load_n(&s.switch_state, __ATOMIC_ACQUIRE);
  if (state == 0) {
    char* value = reinterpret_cast<char*>(c.blocks.work + kSwitchOffset);
    std::memset(value, ' ', 8);
    ops.env_read("ZKIMS_CTF_SW", value, 8);
    state = std::memcmp(value, "        ", 8) > 0 ? 2 : 1;
    __atomic_store_n(&s.switch_state, state, __ATOMIC_RELEASE);
  }
  if (state == 2) return c.rc;
  if (inactive(s)) {
    flags_off(flags);
    return c.rc;
  }
  if (!initialised(s) && !initialise(c, flags)) return c.rc;
  table_read(c);
  for (int e = 0; e < kCtfTracers; ++e) flags[e] = flag_of(level_at(s, e));
  const int32_t component = position_of(s, kComponent);
  void* handle = component < 0 ? nullptr : s.table[component].handle;
  bool wanted = tracer_level(s, kContext) > -1;
  const uint8_t region = c.blocks.region[imscb::kRegionKind];
  if (region >= 1 && region <= kRegionContexts) {
    wanted = wanted || tracer_level(s, kContext + region) > -1;
  }
  table_unread(c);
  if (function == 5) return c.rc;
  // The component without a level (or without an entry) emits nothing.
  if (flags[0] == 'q' || component < 0) return c.rc;
  if (function == 1 || function == 2) {
    emit(c, handle, event, true);
  } else if (function == 10) {
    if (wanted) emit(c, handle, event, false);
  } else {
    message(c, "CT0001", nullptr);
    c.rc = 1;
  }
  return c.rc;
}

int32_t ctf_close(CtfState& s, const CtfOps& ops) {
  if (inactive(s)) return 0;
  Ctf c{s, ops, ims_blocks(*ops.ims, ctf_names()), 0};
  const ImsTrace trace(*ops.ims, c.blocks, kTraceModule);
  c.rc = trace.before(c.rc);
  thread_lock(c);
  if (initialised(s)) {
    for (uint32_t e = 0; e < in_use(s); ++e) {
      CtfNotifyBlock block{};
      block.component = s.table[e].handle;
      block.callback = ops.callback();
      ops.tracer_notify(1, &block);
    }
    put_in_use(s, 0);
    if (c.threads()) monitors_close(c);
    __atomic_store_n(&s.initialised, false, __ATOMIC_RELEASE);
  }
  thread_unlock(c);
  return c.rc;
}

void ctf_cancel(CtfState& s, const CtfOps& ops) {
  for (void*& m : s.monitors) {
    if (!m) continue;
    ops.monitor_close(m);
    m = nullptr;
  }
}

int32_t ctf_callback(CtfState& s, const CtfOps& ops, void* handle, const unsigned char* data) {
  Ctf c{s, ops, ims_blocks(*ops.ims, ctf_names()), 0};
  table_read(c);
  int32_t found = -1;
  for (uint32_t e = 0; e < in_use(s) && found < 0; ++e) {
    if (s.table[e].handle == handle) found = static_cast<int32_t>(e);
  }
  table_unread(c);
  if (found < 0) return c.rc;
  if (data && data[0] == '0') {
    const int32_t level = level_of(ops, handle);
    if (c.threads()) {
      monitor_check(c, ops.monitor_write(s.monitors[kTable]), "CBL_MONITOR_WRITE");
    }
    put_level(s, found, level);
    if (c.threads()) {
      monitor_check(c, ops.monitor_unwrite(s.monitors[kTable]), "CBL_MONITOR_UNWRITE");
    }
  }
  table_read(c);
  const int32_t component = position_of(s, kComponent);
  const bool item = component >= 0 && found != component &&
                    static_cast<uint32_t>(found) < item_count(s);
  int32_t minimum = kMinimumStart, current = 0;
  if (item) {
    minimum = item_minimum(s);
    current = level_at(s, component);
  }
  table_unread(c);
  if (item && minimum < current) set_component_level(ops, minimum);
  return c.rc;
}
