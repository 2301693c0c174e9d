// The IMS-side stand-ins' scripts. See imsscript.h. One process-wide store guarded by one mutex;
// the hooks record through the recorder after they have let go of it. Every stand-in call asks
// for its answer and its recording switch, mostly of an empty store: counts kept beside the
// store, the callers' memos of their switches and each thread's memo of the settings it read
// answer those questions without the lock.
#include "imsscript.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zkrecord.h"

namespace {

struct Patch {
  int item;
  uint32_t offset;
  std::string bytes;
};

struct Answer {
  int32_t result = 0;
  std::vector<Patch> patches;
};

using Key = std::pair<std::string, std::string>;  // stand-in, request word

struct Store {
  std::mutex lock;
  std::map<Key, std::deque<Answer>> queues;
  std::map<Key, std::string> settings;  // stand-in, setting name
  std::set<std::string> silent;         // stand-ins not recorded
};

Store& store() {
  static Store s;
  return s;
}

// Answers queued and settings set, changed under the store's lock: while one is 0, a look-up
// finds nothing without taking it. A count read as 0 while another thread queues is the same
// answer as a look-up just before the queuing.
std::atomic<uint64_t> g_answers{0};
std::atomic<uint64_t> g_settings{0};

// Bumped under the lock by every change of the settings: a thread's memo of the settings it read
// (t_setting_memo) holds while the count it was read under stands.
std::atomic<uint64_t> g_setting_changes{1};

// A memo holds no object with a destructor: a stand-in may still be called while its thread ends,
// after the thread's objects are gone. Longer names, keys or values are not kept.
struct SettingMemo {
  uint64_t changes;  // 0: empty
  uint8_t standin_length, key_length;
  char standin[16], key[48];
  long size;  // -1: no such setting
  char value[64];
};
constexpr int kSettingMemos = 8;
constinit thread_local SettingMemo t_setting_memo[kSettingMemos] = {};
constinit thread_local int t_setting_next = 0;

bool memo_holds(const SettingMemo& m, uint64_t changes, std::string_view standin,
                std::string_view key) {
  return m.changes == changes && std::string_view(m.standin, m.standin_length) == standin &&
         std::string_view(m.key, m.key_length) == key;
}

// Bumped under the lock by every change of a recording switch: a memo of an older generation
// (ims_script_recording_memo) is asked again.
std::atomic<uint64_t> g_switches{1};

constexpr const char* kHook = "IMSHOOK";

// The hook's answer: the head of its queue, else 0. Hooks have no items to patch.
int32_t hook_answer(const char* word) {
  int32_t result = 0;
  ims_script_take(kHook, word, nullptr, nullptr, 0, &result);
  return result;
}

}  // namespace

extern "C" {

void ims_script(const char* standin, const char* request, int32_t result) {
  std::lock_guard<std::mutex> hold(store().lock);
  store().queues[{standin, request}].push_back(Answer{result, {}});
  g_answers.fetch_add(1, std::memory_order_release);
}

void ims_script_bytes(const char* standin, const char* request, int item, uint32_t offset,
                      const void* bytes, size_t n) {
  std::lock_guard<std::mutex> hold(store().lock);
  auto& queue = store().queues[{standin, request}];
  if (queue.empty()) {
    queue.emplace_back();
    g_answers.fetch_add(1, std::memory_order_release);
  }
  queue.back().patches.push_back(
      Patch{item, offset, std::string(static_cast<const char*>(bytes), n)});
}

int ims_script_peek(const char* standin, const char* request, int32_t* result) {
  if (g_answers.load(std::memory_order_acquire) == 0) return 0;
  std::lock_guard<std::mutex> hold(store().lock);
  auto found = store().queues.find({standin, request});
  if (found == store().queues.end() || found->second.empty()) return 0;
  *result = found->second.front().result;
  return 1;
}

int ims_script_take(const char* standin, const char* request, void* const* items,
                    const uint32_t* widths, int count, int32_t* result) {
  if (g_answers.load(std::memory_order_acquire) == 0) return 0;
  Answer a;
  {
    std::lock_guard<std::mutex> hold(store().lock);
    auto found = store().queues.find({standin, request});
    if (found == store().queues.end() || found->second.empty()) return 0;
    a = std::move(found->second.front());
    found->second.pop_front();
    g_answers.fetch_sub(1, std::memory_order_relaxed);
  }
  for (const Patch& p : a.patches) {
    // A patch reaches no byte outside the item's width, nor an item the call did not pass: what
    // lies past the width is cut off.
    if (p.item < 0 || p.item >= count || !items[p.item]) continue;
    const uint32_t width = widths[p.item];
    if (p.offset >= width) continue;
    std::memcpy(static_cast<unsigned char*>(items[p.item]) + p.offset, p.bytes.data(),
                std::min<size_t>(p.bytes.size(), width - p.offset));
  }
  *result = a.result;
  return 1;
}

void ims_script_record(const char* standin, int on) {
  std::lock_guard<std::mutex> hold(store().lock);
  if (on) {
    store().silent.erase(standin);
  } else {
    store().silent.insert(standin);
  }
  g_switches.fetch_add(1, std::memory_order_release);
}

int ims_script_recording(const char* standin) {
  std::lock_guard<std::mutex> hold(store().lock);
  return store().silent.count(standin) == 0;
}

int ims_script_recording_memo(const char* standin, uint64_t* memo) {
  const uint64_t generation = g_switches.load(std::memory_order_acquire);
  const uint64_t kept = __atomic_load_n(memo, __ATOMIC_RELAXED);
  if (kept >> 1 == generation) return static_cast<int>(kept & 1);
  bool on;
  uint64_t now;
  {
    std::lock_guard<std::mutex> hold(store().lock);
    on = store().silent.count(standin) == 0;
    now = g_switches.load(std::memory_order_relaxed);
  }
  __atomic_store_n(memo, now << 1 | (on ? 1 : 0), __ATOMIC_RELAXED);
  return on;
}

void ims_setting_put(const char* standin, const char* key, const void* bytes, size_t n) {
  std::lock_guard<std::mutex> hold(store().lock);
  store().settings[{standin, key}] = std::string(static_cast<const char*>(bytes), n);
  g_settings.store(store().settings.size(), std::memory_order_release);
  g_setting_changes.fetch_add(1, std::memory_order_release);
}

long ims_setting_get(const char* standin, const char* key, void* out, size_t capacity) {
  if (g_settings.load(std::memory_order_acquire) == 0) return -1;
  // The stand-ins ask for the same few settings on every call: each thread remembers its last
  // answers, by stand-in and key.
  const std::string_view name(standin), word(key);
  const uint64_t changes = g_setting_changes.load(std::memory_order_acquire);
  for (const SettingMemo& m : t_setting_memo) {
    if (!memo_holds(m, changes, name, word)) continue;
    if (m.size < 0) return -1;
    std::memcpy(out, m.value, std::min<size_t>(capacity, m.size));
    return m.size;
  }
  std::lock_guard<std::mutex> hold(store().lock);
  auto found = store().settings.find({standin, key});
  const long size = found == store().settings.end() ? -1 : static_cast<long>(found->second.size());
  if (size >= 0) std::memcpy(out, found->second.data(), std::min<size_t>(capacity, size));
  SettingMemo& m = t_setting_memo[t_setting_next];
  if (name.size() <= sizeof m.standin && word.size() <= sizeof m.key &&
      size <= static_cast<long>(sizeof m.value)) {
    t_setting_next = (t_setting_next + 1) % kSettingMemos;
    m.changes = g_setting_changes.load(std::memory_order_relaxed);
    m.standin_length = static_cast<uint8_t>(name.size());
    m.key_length = static_cast<uint8_t>(word.size());
    std::memcpy(m.standin, name.data(), name.size());
    std::memcpy(m.key, word.data(), word.size());
    m.size = size;
    if (size > 0) std::memcpy(m.value, found->second.data(), size);
  }
  return size;
}

void ims_script_clear(void) {
  std::lock_guard<std::mutex> hold(store().lock);
  store().queues.clear();
  store().settings.clear();
  store().silent.clear();
  g_answers.store(0, std::memory_order_release);
  g_settings.store(0, std::memory_order_release);
  g_setting_changes.fetch_add(1, std::memory_order_release);
  g_switches.fetch_add(1, std::memory_order_release);
}

// The hooks' memo of their recording switch.
uint64_t g_hook_memo = 0;

int32_t ims_hook_before(const uint8_t* event) {
  if (ims_script_recording_memo(kHook, &g_hook_memo)) {
    zk_record_call(kHook, 1);
    zk_record_item("BEFORE", 6);
    zk_record_item(event, 3);
  }
  return hook_answer("BEFORE");
}

int32_t ims_hook_after(const uint8_t* event, const uint8_t* result) {
  if (ims_script_recording_memo(kHook, &g_hook_memo)) {
    zk_record_call(kHook, 2);
    zk_record_item("AFTER", 5);
    zk_record_item(event, 3);
    zk_record_item(result, 8);
  }
  return hook_answer("AFTER");
}

int32_t ims_hook_data(const uint8_t* event, const uint32_t* length, const uint8_t* data) {
  if (ims_script_recording_memo(kHook, &g_hook_memo)) {
    zk_record_call(kHook, 3);
    zk_record_item("DATA", 4);
    zk_record_item(event, 3);
    zk_record_item(length, 4);
    // The trace argument area holds at most 8 bytes of event data.
    zk_record_item(data, std::min<uint32_t>(*length, 8));
  }
  return hook_answer("DATA");
}

}  // extern "C"
