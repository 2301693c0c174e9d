// A fake run-time library for the binding layer's tests, built several times from this source as
// libcobkrnm.so (or libcodkrnm.so), each in its own directory: FAKE_MAJOR and FAKE_MINOR give the
// version in its identification data, FAKE_FINDP whether it exports _zKfindp. It exports what
// the layer calls (the loader hooks, _zKginitdat_dll, zK_rt_process_ending), records every call
// in one FakeRecord (fake_record(); fake_wait_ending_blocked() waits for the armed block of
// zK_rt_process_ending), and a few entries for the tests' stubs to bind:
//   zkt_count(slot)   counts a call in the slot; answers the calls of all slots so far
//   zkt_args(...)     eight integer and two floating-point arguments, two of them on the stack;
//                     answers a sum weighting each argument by its position
//   zkt_varargs(n, ...) answers the sum of n doubles
//   zkt_trivial(x)    answers x + 1
// Its state outlives its finalisation (trivially destructible), so that modules unloaded at
// process end may still call into it afterwards.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "modglue/tests/mgtest.h"

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

constinit FakeRecord record;
constinit std::mutex names_lock;
constinit std::mutex initdat_lock;
constinit std::atomic<int> ending{0};

// The process is ending once the exit handlers run, as with the real run time. An object's
// destructor, not atexit: its handler goes with the library when the library is unloaded (a
// thread sanitizer's atexit keeps it for the process end).
struct EndingMark {
  ~EndingMark() { ending.store(1); }
} ending_mark;

}  // namespace

struct FakeIdentification {
  unsigned char reserved[0x58];
  unsigned char major;
  unsigned char minor;
  unsigned char tail[6];
};
FAKE_API const FakeIdentification zK_ZKid = {{}, FAKE_MAJOR, FAKE_MINOR, {}};

FAKE_API FakeRecord* fake_record() { return &record; }

#if FAKE_FINDP
FAKE_API void* _zKfindp(const char*, int32_t, unsigned char*, uint32_t) { return nullptr; }
#endif

FAKE_API int zK_ld_dynlnk_lib_check(void* handle) {
  record.check_handle.store(handle);
  record.check_calls.fetch_add(1);
  return record.check_answer.load();
}

FAKE_API int zK_ld_dynlnk_lib_init(void* handle, uint32_t flags) {
  record.init_handle.store(handle);
  record.init_flags.store(flags);
  record.init_calls.fetch_add(1);
  return 1;
}

FAKE_API int zK_ld_dynlnk_lib_deinit(void* handle, int ending_flag) {
  record.deinit_handle.store(handle);
  record.deinit_ending.store(ending_flag);
  record.deinit_calls.fetch_add(1);
  if (record.trace.load()) std::fprintf(stderr, "deinit %d\n", ending_flag);
  return 1;
}

FAKE_API int zK_ld_dynlnk_check_active() {
  record.active_calls.fetch_add(1);
  if (record.trace.load()) std::fprintf(stderr, "check_active\n");
  return record.active_answer.load();
}

namespace {
thread_local bool names_held = false;
}

FAKE_API void zK_ld_load_ldnames_lock() {
  names_lock.lock();
  names_held = true;
  record.lock_calls.fetch_add(1);
}

FAKE_API void zK_ld_load_ldnames_unlock() {
  record.unlock_calls.fetch_add(1);
  names_held = false;
  names_lock.unlock();
}

FAKE_API void zK_ld_load_ldnames(unsigned char* table) {
  record.ldnames_table.store(table);
  record.ldnames_first_byte.store(table ? table[0] : -1);
  record.ldnames_locked.store(names_held);
  record.ldnames_calls.fetch_add(1);
}

// Answers 100 plus the number of calls so far, this one included.
FAKE_API int _zKginitdat_dll(void* header, unsigned char* data, uint32_t size, uint32_t offset,
                             const unsigned char* values, int fill, void* code) {
  int n;
  {
    std::lock_guard<std::mutex> hold(initdat_lock);
    n = record.initdat_calls.load();
    if (n < FakeRecord::kMaxInits) record.initdat[n] = {header, data, size, offset, values, fill, code};
    record.initdat_calls.store(n + 1);
  }
  return 100 + n + 1;
}

// Waits until a call of zK_rt_process_ending is blocked (armed through the record). Waiting and
// waking stay inside this library: built without GNU unique symbols, it has its own table of
// std::atomic waiters, which a wait in another library would not be entered in.
FAKE_API void fake_wait_ending_blocked() {
  for (int v; (v = record.ending_block.load()) != 2;) record.ending_block.wait(v);
}

FAKE_API int zK_rt_process_ending() {
  int expected = 1;
  if (record.ending_block.compare_exchange_strong(expected, 2)) {
    record.ending_block.notify_all();
    while (record.ending_block.load() == 2) record.ending_block.wait(2);
  }
  return ending.load();
}

FAKE_API int zkt_count(int slot) {
  if (slot >= 0 && slot < FakeRecord::kSlots) record.count[slot].fetch_add(1);
  int total = 0;
  for (auto& c : record.count) total += c.load();
  return total;
}

FAKE_API int64_t zkt_args(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f,
                          double x, double y, int64_t g, int64_t h) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + static_cast<int64_t>(7 * x) +
         static_cast<int64_t>(8 * y) + 9 * g + 10 * h;
}

FAKE_API double zkt_varargs(int n, ...) {
  va_list ap;
  va_start(ap, n);
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += va_arg(ap, double);
  va_end(ap);
  return sum;
}

FAKE_API int zkt_trivial(int x) { return x + 1; }
