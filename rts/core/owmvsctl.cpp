// Storage below 16 MB. See owmvsctl.h.
//
// Owns the reservation (address and size, PROT_NONE, made before the init list runs) and the one
// area description. Both are written by the process's start-up only (the reservation before any
// other thread exists, the area by the init hook, which runs under start-up's lock); the commit and
// release are for the one caller that sets the area up for use. No lock.
#include "rts/core/owmvsctl.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cobserver.h"
#include "rts/core/cobenv.h"
#include "rts/core/owlowmem.h"
#include "rts/core/rterror.h"
#include "rts/core/rttrace.h"
#include "rts/core/rttune.h"
#include "rts/loader/owmvsres.h"
#include "rts/loader/svdynind.h"

RT_MODULE_VERSION("owmvsctl");

namespace {

constexpr uint32_t kMinBase = 90000;
constexpr uint32_t kServerPageFlag = 512;
constexpr int kServerRegisterSlot = 31;
constexpr uint32_t kTraceReservationLeft = 47;
constexpr uint32_t kTraceAreaAboveLine = 48;
constexpr uint32_t kAreaAboveLineCode = 4099;

struct MvsState {
  void* reserved = nullptr;  // the reservation, PROT_NONE
  uint64_t reserved_size = 0;
  bool enabled = false;
  bool mixed = false;
  bool from_reservation = false;  // the area is the reservation (else a low-storage block)
  uint64_t total = 0;
  MvsArea area{};
};
constinit MvsState g{};

// "TRUE", "Y" or "YES" in any case.
bool is_true(const char* value) {
  if (!value) return false;
  char up[8] = {};
  for (size_t i = 0; value[i] && i < sizeof up - 1; ++i) {
    up[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(value[i])));
  }
  if (std::strlen(value) >= sizeof up) return false;
  return !std::strcmp(up, "TRUE") || !std::strcmp(up, "Y") || !std::strcmp(up, "YES");
}

uint64_t mmap_floor() {
  uint64_t floor = 0x10000;
  if (FILE* f = std::fopen("/proc/sys/vm/mmap_min_addr", "re")) {
    unsigned long long v = 0;
    if (std::fscanf(f, "%llu", &v) == 1) floor = v;
    std::fclose(f);
  }
  return floor;
}

// The gaps between the process's mappings below the line.
std::vector<MvsRegion> free_regions() {
  std::vector<MvsRegion> out;
  FILE* f = std::fopen("/proc/self/maps", "re");
  if (!f) return out;
  uint64_t at = 0;
  char line[512];
  while (at < kMvsLine && std::fgets(line, sizeof line, f)) {
    unsigned long long start = 0, end = 0;
    if (std::sscanf(line, "%llx-%llx", &start, &end) != 2) continue;
    if (start > at) out.push_back({at, start < kMvsLine ? start : kMvsLine});
    if (end > at) at = end;
    // Lines that do not end in this buffer are skipped to their end.
    while (!std::strchr(line, '\n') && std::fgets(line, sizeof line, f)) {
    }
  }
  std::fclose(f);
  if (at < kMvsLine) out.push_back({at, kMvsLine});
  return out;
}

void trace_memory(uint32_t id, const uint64_t* values, uint32_t count) {
  if (!(rt_trace_flags.load(std::memory_order_relaxed) & kTraceClassMemory)) return;
  if (rt_trace_level.load(std::memory_order_relaxed) >= 2) return;
  rt_trace_event_args(id, 1 | kTraceFlagEvent, count, TRACE_ARG_NATIVE, 8, values);
}

void release_reservation() {
  if (g.reserved) munmap(g.reserved, g.reserved_size);
  g.reserved = nullptr;
  g.reserved_size = 0;
}

void read_addressing_mode() {
  g.enabled = is_true(cob_env_get("ZKPLI_ENABLED", 0));
  g.mixed = is_true(cob_env_get("ZKPLI_MIXED_AMODE", 0));
}

void set_up_area() {
  if (g.area.address) return;  // set up once: it lasts as long as the process
  int32_t configured = rt_config_block.mvs_control_block_size;
  g.area.base_size = configured >= static_cast<int32_t>(kMinBase) ? configured : kMinBase;
  g.area.word = g.mixed ? 1 : 0;
  if (!g.enabled || !cob_env_get("CEE.VOPTIONS", 0)) {
    release_reservation();
    return;
  }
  g.area.in_use = 1;
  const char* isa = cob_env_get("ISA", 0);
  long kilobytes = isa ? std::strtol(isa, nullptr, 10) : 0;
  g.area.extra_size = kilobytes > 0 && kilobytes < 0x400000 ? static_cast<uint32_t>(kilobytes) * 1024 : 0;
  g.total = uint64_t{g.area.extra_size} + g.area.base_size;
  if (g.reserved && g.reserved_size >= g.total) {
    g.area.address = g.reserved;
    g.from_reservation = true;
  } else {
    if (g.reserved) {
      const uint64_t values[3] = {reinterpret_cast<uintptr_t>(g.reserved), g.reserved_size, g.total};
      trace_memory(kTraceReservationLeft, values, 3);
      release_reservation();
    }
    void* block = ow_low_alloc_below(g.total, kMvsLine);
    if (!block) {
      const uint64_t code = kAreaAboveLineCode;
      trace_memory(kTraceAreaAboveLine, &code, 1);
      g.area.in_use = 0;
      zKt_execerr(105);
    }
    g.area.address = block;  // zero-filled pages
  }
}


}  // namespace

MvsRegion ow_mvs_choose(const MvsRegion* regions, size_t count, uint64_t floor) {
  MvsRegion best{0, 0};
  for (size_t i = 0; i < count; ++i) {
    uint64_t start = regions[i].start < floor ? floor : regions[i].start;
    start = (start + kMvsGranule - 1) / kMvsGranule * kMvsGranule;
    if (start == 0) start = kMvsGranule;
    uint64_t end = regions[i].end < kMvsLine ? regions[i].end : kMvsLine;
    if (end <= start) continue;
    uint64_t size = end - start < kMvsMaxRegion ? end - start : kMvsMaxRegion;
    if (size >= kMvsMinRegion && size > best.end - best.start) best = {start, start + size};
  }
  return best;
}

void ow_mvs_reserve() {
  // The environment table is not up yet: the process's own variable decides.
  if (!std::getenv("ZKPLI_ENABLED") || g.reserved || g.area.address) return;
  std::vector<MvsRegion> regions = free_regions();
  MvsRegion choice = ow_mvs_choose(regions.data(), regions.size(), mmap_floor());
  if (choice.end == 0) return;
  size_t size = choice.end - choice.start;
  void* at = mmap(reinterpret_cast<void*>(choice.start), size, PROT_NONE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  // An older kernel takes the flag as a hint and may place the mapping elsewhere.
  if (at == MAP_FAILED) return;
  if (at != reinterpret_cast<void*>(choice.start)) {
    munmap(at, size);
    return;
  }
  release_reservation();
  g.reserved = at;
  g.reserved_size = size;
}

MvsArea* ow_mvs_commit() {
  if (!g.area.in_use) return nullptr;
  if (g.from_reservation && mprotect(g.area.address, g.total, PROT_READ | PROT_WRITE) != 0) {
    return nullptr;
  }
  return &g.area;
}

void ow_mvs_release() {
  if (!g.area.in_use) return;
  // Whole pages in both cases: the reservation, or a low-storage block.
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  mprotect(g.area.address, (g.total + page - 1) / page * page, PROT_NONE);
  g.area.in_use = 0;
}

void ow_mvs_init() {
  read_addressing_mode();
  set_up_area();
}

// The addressing mode and the area are the server support's; without that module there is none
// to tell.
void ow_mvs_server_init() {
  const bool set_mode = g.enabled && !g.mixed;
  const bool registered = g.area.in_use && g.area.address;
  if (!set_mode && !registered) return;  // nothing to tell: the module is not bound for it
  ServerOps* ops = sv_server_bind(0);
  if (!ops) return;
  if (set_mode) {
    const uint8_t mode[2] = {0x00, 0x01};
    CBL_ZK_SET_AMODE(mode);
  }
  if (registered) {
    if (void* slot = ops->slot[kServerRegisterSlot]) {
      reinterpret_cast<intptr_t (*)(void*, uint64_t, uint32_t, uint32_t)>(slot)(
          g.area.address, g.total, kServerPageFlag, g.area.word);
    }
  }
}
