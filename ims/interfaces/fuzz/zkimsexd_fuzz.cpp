// Fuzzes a run of EXEC DLI commands through the module's core. The input's first byte sets up the
// region: bits 0-1 the region mode GETSTATE answers ("MPP ", "BMP ", "TM  ", "KDXA"), bit 2 the
// DOSVS setting, bit 3 ZKIMS_PCBCALL "Y", bit 4 the command block in low storage (else in the
// ordinary heap, above 4 GB), bits 5-7 the PSB block's PCB count (0 to 7, entry 2 with a null
// PCB). Then each 40-byte piece of the input is one command block, run against the same areas
// and state; the bytes that follow the blocks answer the calls out in turn (statuses, GARS flags
// and lengths, help lines, window replies, mapping results, ALLOC failures). A run ends when the
// blocks run out or the stop routine is called.
//
// The areas handed in are exactly as large as the interface lets a caller declare them (area 1
// as large as any block length, area 2 the 15 SSA slots, areas 3 to 8 32,760 bytes, a 34-byte
// DIB, a 40-byte block) in sanitized heap storage, so any access past them traps. It also traps
// when the core's position or segment count leaves its range, when it calls the window service
// with an id of another module or the wrong item count, when a CALL passes more items than a
// CALL can carry, or when an item it passes by reference lies partly outside every area the
// harness knows of, the core's own state, its stack and its constants.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "cobmem.h"
#include "ims/interfaces/exdcore.h"

extern "C" char __executable_start, _end;  // the program's image: the core's constants

namespace {

constexpr size_t kBlock = 40, kDib = 34, kArea1 = 65536, kSave = 32760;

struct Stop {};

struct Range {
  const unsigned char* from;
  size_t size;
};

struct Harness {
  ImsNames names = exd_names();
  const uint8_t* answers = nullptr;
  size_t answers_size = 0, next = 0;
  uint8_t setup = 0;
  unsigned char* psb = nullptr;
  unsigned char* uib = nullptr;
  std::vector<unsigned char*> pcbs;
  std::set<unsigned char*> live;  // ALLOC's blocks
  std::vector<Range> known;       // where items may lie
  ExdState* state = nullptr;
};

Harness* g;

uint8_t answer() {
  if (g->answers_size == 0) return 0;
  const uint8_t b = g->answers[g->next % g->answers_size];
  ++g->next;
  return b;
}

bool site(const unsigned char* cell, int s) { return cell == g->names.cell(s); }

// Items by reference lie inside an area, a block of the harness or the core's state; the core's
// own locals lie on the stack, above this frame, and its constant texts in the program's image.
void check_items(const ImsArg* args, int count) {
  if (count > kImsMaxArgs) __builtin_trap();
  const auto* state = reinterpret_cast<const unsigned char*>(g->state);
  const unsigned char* here = reinterpret_cast<const unsigned char*>(__builtin_frame_address(0));
  for (int i = 0; i < count; ++i) {
    const ImsArg& a = args[i];
    if (a.by_value || !a.address) continue;
    const auto* p = static_cast<const unsigned char*>(a.address);
    bool inside = p >= here - (1 << 20) && p < here + (1 << 20);  // the core's stack frame
    if (p >= state && p + a.size <= state + sizeof(ExdState)) inside = true;
    if (p >= reinterpret_cast<const unsigned char*>(&__executable_start) &&
        p + a.size <= reinterpret_cast<const unsigned char*>(&_end)) {
      inside = true;
    }
    for (const Range& r : g->known) {
      if (p >= r.from && p + a.size <= r.from + r.size) inside = true;
    }
    if (!inside) __builtin_trap();
  }
}

void put_cell(void* cell, const void* p) {
  if (!p) {
    std::memset(cell, 0, 4);
  } else if (!ow_addr32_put(cell, p)) {
    __builtin_trap();
  }
}

int32_t call(void*, unsigned char* cell, const ImsArg* args, int count, uint32_t, bool* found) {
  if (found) *found = true;
  check_items(args, count);
  auto item = [&](int k) { return k < count ? static_cast<unsigned char*>(args[k].address) : nullptr; };
  if (site(cell, kExdSiteLit)) {
    std::memcpy(item(1), "NO STATUS BAD PCB   ", 20);
  } else if (site(cell, kExdSiteSys)) {
    unsigned char* a = item(1);
    if (std::memcmp(item(0), "GETSTATE", 8) == 0) {
      static const char* const kModes[] = {"MPP ", "BMP ", "TM  ", "KDXA"};
      if (args[1].size != 63) __builtin_trap();
      std::memcpy(a + 37, kModes[g->setup & 3], 4);
    } else {
      const uint8_t b = answer();
      a[1] = b & 1 ? 1 : 2;
      if (a[0] == 5 || a[0] == 1) std::memset(a + 6, b & 2 ? 0x80 : 0, 4);
      if (a[0] == 1 && (b & 4)) std::memcpy(a + 6, a + 2, 4);
      if (a[0] == 4) std::memcpy(a + 2, a + 6, 4);
    }
  } else if (site(cell, kExdSiteCic)) {
    if (std::memcmp(item(0), "GUIB", 4) == 0) put_cell(item(1), answer() & 1 ? g->uib : nullptr);
  } else if (site(cell, kExdSiteDli)) {
    g->uib[4] = answer() & 8;
    g->uib[5] = answer() & 7;
    if (std::memcmp(item(1), "PCB ", 4) == 0) {
      put_cell(item(3), answer() & 1 ? g->uib : nullptr);
      return 0;
    }
    static const char* const kStatus[] = {"  ", "GA", "GK", "GE", "GB", "AK", "AI", "DX",
                                          "\0\0", "II", "AO", "QC", "NI", "LB", "GD", "XX"};
    unsigned char* pcb = item(2);
    if (pcb) {
      std::memcpy(pcb + 10, kStatus[answer() & 15], 2);
      pcb[8] = answer();
      uint32_t key = answer() * 3u;
      std::memcpy(pcb + 28, &key, 4);
    }
    // The I/O area of the standard form: some bytes anywhere in it.
    if (count == 19 && args[3].size == exd::kIoArea) {
      for (int i = answer() & 7; i > 0; --i) item(3)[(answer() * 257u + answer()) % exd::kIoArea] = answer();
    }
  } else if (site(cell, kExdSiteAcb)) {
    if (std::memcmp(item(0), "PCBA", 4) == 0) {
      put_cell(item(1), answer() & 1 ? g->psb : nullptr);
    } else {
      item(2)[12] = answer();
      item(2)[14] = answer();
    }
  } else if (site(cell, kImsSiteAlloc)) {
    uint32_t size;
    std::memcpy(&size, item(1), 4);
    if (answer() & 1) return 4;
    auto* b = static_cast<unsigned char*>(ow_low_alloc(size ? size : 1));
    if (!b) return 8;
    std::memset(b, 0xA5, size);
    g->live.insert(b);
    put_cell(item(0), b);
  } else if (site(cell, kExdSiteFree)) {
    auto* b = static_cast<unsigned char*>(ow_addr32_get(item(0)));
    if (g->live.erase(b)) {
      ow_low_free(b);
    } else {
      return 4;
    }
  } else if (site(cell, kExdSiteWnd)) {
    const bool exd001 = std::memcmp(item(0), "EXD001", 6) == 0;
    if (!exd001 && std::memcmp(item(0), "EXD002", 6) != 0) __builtin_trap();
    if (count != (exd001 ? 8 : 2)) __builtin_trap();
    if (exd001) {
      for (int i = 0; i < 6; ++i) item(1)[i] = answer();
    }
  } else if (site(cell, kExdSiteStop)) {
    throw Stop{};
  } else if (site(cell, kExdSiteProcessor)) {
    if (std::memcmp(item(1), "GARS", 4) == 0) {
      if (args[2].size != 17) __builtin_trap();
      for (int i = 0; i < 15; ++i) item(2)[i] = answer() & 1 ? '1' : ' ';
      const uint16_t n = static_cast<uint16_t>(answer() * 259u);
      std::memcpy(item(2) + 15, &n, 2);
    } else if (std::memcmp(item(1), "GHLP", 4) == 0) {
      if (args[2].size != 400) __builtin_trap();
      std::memset(item(2), answer() & 1 ? 'H' : ' ', 400);
    }
  }
  return 0;
}

int32_t call_address(void*, const void*, const ImsArg*, int) { __builtin_trap(); }
[[noreturn]] void error(void*, int) { throw Stop{}; }
int param_count(void*) { return 10; }
bool owns(const void* p, size_t size) { return ow_low_owns(p, size); }

int memck(void*, void* const* pointer, unsigned char* length) {
  const auto* p = static_cast<const unsigned char*>(*pointer);
  for (unsigned char* pcb : g->pcbs) {
    if (pcb && p >= pcb && p < pcb + exd::kPcbSize) {
      const uint32_t left = static_cast<uint32_t>(pcb + exd::kPcbSize - p);
      if (rt_get_be32(length) > left) rt_put_be32(length, left);
      return 0;
    }
  }
  return 1;
}

int ptrfn1(void*, const uint8_t* cell, void** pointer) {
  *pointer = reinterpret_cast<void*>(uintptr_t{rt_get_be32(cell)});
  return 0;
}
int ptrfn2(void*, uint8_t* cell, void* const* pointer) {
  const auto a = reinterpret_cast<uintptr_t>(*pointer);
  if (a > 0xFFFFFFFFu) throw Stop{};
  rt_put_be32(cell, static_cast<uint32_t>(a));
  return 0;
}

bool env(void*, const char* name, char* field, int32_t length) {
  if (std::strcmp(name, "KS_IMS_DOSVS_PCB") == 0) {
    if (!(g->setup & 4)) return false;
    std::memset(field, ' ', length);
    field[0] = 'N';
    return true;
  }
  if (!(g->setup & 8)) return false;
  std::memset(field, ' ', length);
  field[0] = 'Y';
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + kBlock) return 0;
  // The state in sanitized heap storage, so that a move past the I/O area traps too.
  static ExdState* state = new ExdState;
  static unsigned char* uib = static_cast<unsigned char*>(ow_low_alloc(32));
  std::memset(state, 0, sizeof(ExdState));
  Harness h;
  g = &h;
  h.state = state;
  h.uib = uib;
  h.setup = data[0];
  const size_t blocks = (size - 1) / kBlock;
  h.answers = data + 1 + blocks * kBlock;
  h.answers_size = size - 1 - blocks * kBlock;

  // The PSB block and its PCBs.
  const uint16_t pcbs = h.setup >> 5;
  h.psb = static_cast<unsigned char*>(ow_low_alloc(40 + 16 * 8));
  std::memset(h.psb, 0, 40 + 16 * 8);
  std::memcpy(h.psb + 24, &pcbs, 2);
  std::memcpy(h.psb + 28, h.setup & 1 ? "BMP " : "MPP ", 4);
  for (uint16_t n = 1; n <= pcbs; ++n) {
    unsigned char* pcb = nullptr;
    if (n != 2) {
      pcb = static_cast<unsigned char*>(ow_low_alloc(exd::kPcbSize));
      std::memset(pcb, ' ', exd::kPcbSize);
    }
    h.pcbs.push_back(pcb);
    unsigned char* e = h.psb + 40 + 16 * (n - 1);
    put_cell(e + 8, pcb);
    e[12] = "IDGTD"[n % 5];
  }

  // The areas live from run to run (cleared for each), so a run pays for no large allocation.
  static std::vector<unsigned char> block_heap(kBlock), dib(kDib), area1(kArea1),
      area2(exd::kSsaSlot * exd::kSsaSlots);
  static std::vector<std::vector<unsigned char>> saves(6, std::vector<unsigned char>(kSave));
  static auto* block_low = static_cast<unsigned char*>(ow_low_alloc(kBlock));
  std::fill(dib.begin(), dib.end(), ' ');
  std::fill(area1.begin(), area1.end(), 0);
  std::fill(area2.begin(), area2.end(), 0);
  unsigned char* block = h.setup & 16 ? block_low : block_heap.data();
  ExdItems items{block, dib.data(), {area1.data(), area2.data()}};
  for (int k = 0; k < 6; ++k) items.areas[2 + k] = saves[k].data();
  h.known = {{block, kBlock},      {dib.data(), kDib},      {area1.data(), kArea1},
             {area2.data(), area2.size()}, {h.psb, 40 + 16 * 8}, {uib, 32}};
  for (auto& s : saves) h.known.push_back({s.data(), kSave});
  for (unsigned char* pcb : h.pcbs) {
    if (pcb) h.known.push_back({pcb, exd::kPcbSize});
  }

  const ExdOps ops{{&h, call, call_address, error, param_count, ow_low_alloc, ow_low_free, owns,
                    ow_addr32_put, ow_addr32_get},
                   memck, ptrfn1, ptrfn2, env};
  try {
    for (size_t b = 0; b < blocks; ++b) {
      std::memcpy(block, data + 1 + b * kBlock, kBlock);
      exd_call(*state, ops, h.names, items);
      if (state->position < 1 || state->position > exd::kIoArea + 1) __builtin_trap();
      if (state->segments > 16) __builtin_trap();
    }
  } catch (const Stop&) {
  }
  for (unsigned char* b : h.live) ow_low_free(b);
  for (unsigned char* pcb : h.pcbs) ow_low_free(pcb);
  ow_low_free(h.psb);
  return 0;
}
