// A scriptable trace module: GET_CTF_FUNCS hands out a table whose every slot records its call in
// the stand-ins' recorder under "ctfN" (N the slot) with its first argument as a 4-byte item and
// answers what the script holds for "ctfN". A script of -1 for "GET_CTF_FUNCS" makes the module
// offer no table. Unloading records "cobtrcm unloaded".
//
// Slots with more to them:
//   2  (component property): item 1 the property name, item 2 the size word. Answering 0, it puts
//      the value of the environment variable ZK_CTF_FAKE_PROPERTY (when set) into the value area,
//      at most the size word's bytes.
//   8  (level): item 1 the component name, item 2 the level (4 bytes).
//   9  (trace): item 1 the name of the tracer whose handle was passed.
//   10 (tracer get): item 1 the tracer name; every call hands out a handle of its own.
//   11 (tracer level): item 1 the name of the tracer whose handle was passed. When "ctf11" answers
//      0, the answer of "ctf11 NAME" is that tracer's level, unless "fail11 NAME" answers
//      non-zero: then that is the result and no level is written.
//   12 (notify): item 1 the 24 bytes of the block, item 2 the name of its tracer.
// A handle the module did not hand out has the name "?".
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "cobtrace.h"
#include "zkrecord.h"

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

void* g_table[37];

// The handles handed out: handle n is the address of g_handles[n], its tracer name g_names[n].
constexpr size_t kHandles = 4096;
constexpr size_t kNameSize = 64;
char g_handles[kHandles];
char g_names[kHandles][kNameSize];
size_t g_next;
std::mutex g_lock;

void* new_handle(const char* name) {
  std::lock_guard<std::mutex> hold(g_lock);
  const size_t n = g_next++ % kHandles;
  std::snprintf(g_names[n], kNameSize, "%s", name ? name : "");
  return &g_handles[n];
}

std::string name_of(const void* handle) {
  const auto* p = static_cast<const char*>(handle);
  if (p < g_handles || p >= g_handles + kHandles) return "?";
  std::lock_guard<std::mutex> hold(g_lock);
  return g_names[p - g_handles];
}

void record_text(const std::string& text) { zk_record_item(text.data(), text.size()); }

const void* handle_at(uint64_t cell) {
  return cell ? *reinterpret_cast<void* const*>(cell) : nullptr;
}

template <int N>
int32_t slot(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e) {
  char name[8];
  std::snprintf(name, sizeof name, "ctf%d", N);
  zk_record_call(name, 1);
  auto first = static_cast<uint32_t>(a);
  zk_record_item(&first, sizeof first);
  int32_t answer = zk_record_answer(name);
  if constexpr (N == 2) {
    const auto* property = reinterpret_cast<const char*>(c);
    record_text(property ? property : "");
    auto size = static_cast<uint32_t>(d);
    zk_record_item(&size, sizeof size);
    const char* value = std::getenv("ZK_CTF_FAKE_PROPERTY");
    if (answer == 0 && value && e) {
      std::memcpy(reinterpret_cast<void*>(e), value, std::min<size_t>(std::strlen(value), size));
    }
  } else if constexpr (N == 8) {
    const auto* component = reinterpret_cast<const char*>(b);
    record_text(component ? component : "");
    if (c) zk_record_item(reinterpret_cast<const void*>(c), 4);
  } else if constexpr (N == 9) {
    record_text(name_of(handle_at(b)));
  } else if constexpr (N == 10) {
    const auto* tracer = reinterpret_cast<const char*>(b);
    record_text(tracer ? tracer : "");
    if (c) *reinterpret_cast<void**>(c) = new_handle(tracer);
  } else if constexpr (N == 11) {
    const std::string tracer = name_of(handle_at(b));
    record_text(tracer);
    if (answer == 0) answer = zk_record_answer(("fail11 " + tracer).c_str());
    const int32_t level = zk_record_answer(("ctf11 " + tracer).c_str());
    if (answer == 0 && c) std::memcpy(reinterpret_cast<void*>(c), &level, sizeof level);
  } else if constexpr (N == 12) {
    if (b) {
      zk_record_item(reinterpret_cast<const void*>(b), sizeof(CtfNotifyBlock));
      record_text(name_of(reinterpret_cast<const CtfNotifyBlock*>(b)->component));
    }
  }
  return answer;
}

template <int... N>
void fill(std::integer_sequence<int, N...>) {
  ((g_table[N] = reinterpret_cast<void*>(&slot<N>)), ...);
}

__attribute__((destructor)) void unloaded() {
  zk_record_call("cobtrcm unloaded", 0);
}

}  // namespace

FAKE_API const void* GET_CTF_FUNCS(void*) {
  zk_record_call("GET_CTF_FUNCS", 0);
  if (zk_record_answer("GET_CTF_FUNCS") == -1) return nullptr;
  fill(std::make_integer_sequence<int, 37>{});
  return g_table;
}
