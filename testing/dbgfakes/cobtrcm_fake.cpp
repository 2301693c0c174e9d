// A scriptable trace module: GET_CTF_FUNCS hands out a table whose every slot records its call in
// the stand-ins' recorder under "ctfN" (N the slot) with its first argument as a 4-byte item (slot
// 12 adds the 24 bytes of its block) and answers what the script holds for "ctfN". A script of -1
// for "GET_CTF_FUNCS" makes the module offer no table. Unloading records "cobtrcm unloaded".
#include <cstdint>
#include <cstdio>
#include <utility>

#include "cobtrace.h"
#include "zkrecord.h"

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

void* g_table[37];
int g_component;

template <int N>
int32_t slot(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e) {
  char name[8];
  std::snprintf(name, sizeof name, "ctf%d", N);
  zk_record_call(name, 1);
  auto first = static_cast<uint32_t>(a);
  zk_record_item(&first, sizeof first);
  if (N == 12 && b) zk_record_item(reinterpret_cast<const void*>(b), sizeof(CtfNotifyBlock));
  // Registration of the run time's component: hand out a handle.
  if (N == 10 && c) *reinterpret_cast<void**>(c) = &g_component;
  return zk_record_answer(name);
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
