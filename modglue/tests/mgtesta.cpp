// MGTESTA: the binding layer's test module. It carries its own entry-name table (two programs)
// and the layer's default information record, and calls these entries through its stubs:
//   zkt_count, zkt_args, zkt_varargs, zkt_trivial   entries of the fake run-time libraries
//   cobgetenv                                       an entry of the real run-time library
//   OOPVERSION, oopsend                             entries of the object library
//   zkt_missing                                     an entry no library has
//   zkt_tolerated                                   an entry no library has either; tolerated by a
//                                                   run-time library without _zKfindp
// Exports:
//   MGPROGA(), MGPROGB()     programs whose entry runs the first-entry initialisation with their
//                            own seven arguments (mg_program(0), mg_program(1)) and answers its
//                            result
//   mg_stub(name)            the stub of that entry (call it as the entry), or null
//   mg_cell(name)            the stub's binding cell, or null
#include <cstdint>
#include <cstring>

#include "modglue/modglue.h"
#include "modglue/tests/mgtest.h"

#define MG_EXPORT extern "C" __attribute__((visibility("default")))

#define MG_STUBS(X) \
  X(zkt_count)      \
  X(zkt_args)       \
  X(zkt_varargs)    \
  X(zkt_trivial)    \
  X(cobgetenv)      \
  X(OOPVERSION)     \
  X(oopsend)        \
  X(zkt_missing)    \
  X(zkt_tolerated)

// The stubs, their cells, and a declaration to take each stub's address by.
#define MG_STUB(name)                                                        \
  ZK_BIND_STUB(name);                                                        \
  extern "C" __attribute__((visibility("hidden"))) ZkBindCell zk_bind_cell_##name; \
  extern "C" void name();
MG_STUBS(MG_STUB)

namespace {

struct StubEntry {
  const char* name;
  void* stub;
  ZkBindCell* cell;
};
#define MG_STUB_ENTRY(name) {#name, reinterpret_cast<void*>(&name), &zk_bind_cell_##name},
const StubEntry stubs[] = {MG_STUBS(MG_STUB_ENTRY)};

const StubEntry* find(const char* name) {
  for (const StubEntry& s : stubs) {
    if (std::strcmp(s.name, name) == 0) return &s;
  }
  return nullptr;
}

// A program header as far as this test needs one: the flag word, data not yet initialised.
struct Header {
  uint32_t flags;
};

}  // namespace

MG_EXPORT int MGPROGA();
MG_EXPORT int MGPROGB();

namespace {

Header header_a{0x08};
Header header_b{0x08};
unsigned char data_a[0x300];
unsigned char data_b[0xC748];
const unsigned char values_a[] = {0x83, 0x05, 0x01, 'X', 'Y', 0x87};
const unsigned char values_b[] = {0x87};
// Two forms the system's modules use: data starting as spaces at an offset, and zeroed data.
const ProgramInit init_a = {&header_a, data_a, 0x300, 0x160, values_a, 0x20,
                            reinterpret_cast<void*>(&MGPROGA)};
const ProgramInit init_b = {&header_b, data_b, 0xC748, 0, values_b, 0,
                            reinterpret_cast<void*>(&MGPROGB)};

int first_entry(const ProgramInit& p) {
  return op_dll_program_init(p.header, p.data, p.size, p.offset, p.values, p.fill, p.code);
}

}  // namespace

MG_EXPORT int MGPROGA() { return first_entry(init_a); }
MG_EXPORT int MGPROGB() { return first_entry(init_b); }

MG_EXPORT const ProgramInit* mg_program(int which) { return which == 0 ? &init_a : &init_b; }

MG_EXPORT void* mg_stub(const char* name) {
  const StubEntry* s = find(name);
  return s ? s->stub : nullptr;
}

MG_EXPORT ZkBindCell* mg_cell(const char* name) {
  const StubEntry* s = find(name);
  return s ? s->cell : nullptr;
}

struct __attribute__((packed)) EntryNames {
  MG_NAME_RECORD(MGPROGA)
  MG_NAME_RECORD(MGPROGB)
  uint8_t end = 0;
  RtsRequirement requirement = {0, 4, 5, 0, {0, 0, 0, 0}};
};
extern "C" {
__attribute__((visibility("default"))) constinit EntryNames _zKentrynames{};
}
