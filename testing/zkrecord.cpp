// The stand-ins' recorder. See zkrecord.h. Owns the process's log and script, guarded by one
// mutex that no function holds while it calls out.
#include "zkrecord.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace {

// Deques, so that the pointers the readers hand out stay valid while other threads record.
struct Call {
  std::string program;
  int32_t seen;
  std::deque<std::string> items;
};

struct Script {
  std::deque<int32_t> queue;
  int32_t fallback = 0;
};

struct Recorder {
  std::mutex lock;
  std::deque<Call> log;
  std::map<std::string, Script> script;
  uint64_t generation = 0;  // counts clears, so that a thread's call index from before one is void
};

// The call this thread started last: its items go there even when another thread has started a
// call in between.
struct Current {
  size_t call = 0;
  uint64_t generation = UINT64_MAX;
};
thread_local Current t_current;

// Never destroyed: stand-ins are still cancelled from the run time's library destructor at
// process exit, after the static destructors of this library have run.
Recorder& recorder() {
  static Recorder* r = new Recorder;
  return *r;
}

}  // namespace

void zk_record_script(const char* program, int32_t result) {
  Recorder& r = recorder();
  std::lock_guard g(r.lock);
  r.script[program].queue.push_back(result);
}

void zk_record_default(const char* program, int32_t result) {
  Recorder& r = recorder();
  std::lock_guard g(r.lock);
  r.script[program].fallback = result;
}

int32_t zk_record_answer(const char* program) {
  Recorder& r = recorder();
  std::lock_guard g(r.lock);
  Script& s = r.script[program];
  if (s.queue.empty()) return s.fallback;
  const int32_t result = s.queue.front();
  s.queue.pop_front();
  return result;
}

void zk_record_call(const char* program, int32_t items) {
  Recorder& r = recorder();
  std::lock_guard g(r.lock);
  r.log.push_back(Call{program, items, {}});
  t_current = Current{r.log.size() - 1, r.generation};
}

void zk_record_item(const void* bytes, size_t length) {
  Recorder& r = recorder();
  std::lock_guard g(r.lock);
  if (r.log.empty()) return;
  const bool own = t_current.generation == r.generation && t_current.call < r.log.size();
  Call& call = own ? r.log[t_current.call] : r.log.back();
  call.items.emplace_back(static_cast<const char*>(bytes), length);
}

size_t zk_record_calls(void) {
  Recorder& r = recorder();
  std::lock_guard g(r.lock);
  return r.log.size();
}

const char* zk_record_program(size_t call) {
  Recorder& r = recorder();
  std::lock_guard g(r.lock);
  return call < r.log.size() ? r.log[call].program.c_str() : nullptr;
}

int32_t zk_record_seen(size_t call) {
  Recorder& r = recorder();
  std::lock_guard g(r.lock);
  return call < r.log.size() ? r.log[call].seen : -1;
}

size_t zk_record_items(size_t call) {
  Recorder& r = recorder();
  std::lock_guard g(r.lock);
  return call < r.log.size() ? r.log[call].items.size() : 0;
}

const unsigned char* zk_record_bytes(size_t call, size_t item, size_t* length) {
  Recorder& r = recorder();
  std::lock_guard g(r.lock);
  if (call >= r.log.size() || item >= r.log[call].items.size()) return nullptr;
  const std::string& bytes = r.log[call].items[item];
  if (length) *length = bytes.size();
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

void zk_record_clear(void) {
  Recorder& r = recorder();
  std::lock_guard g(r.lock);
  r.log.clear();
  r.script.clear();
  ++r.generation;
}
