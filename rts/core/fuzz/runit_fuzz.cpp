// Fuzz target: the run-unit table as the processes of the user leave it. The input is a script of
// commands on one table, which starts formatted: entries set, taken, looked up and freed, entries
// of processes that are gone reaped, and raw writes of words, as another process (or damage)
// could leave them. While no raw write has been made, the table is only what the operations made
// of it: the count is the length of the used list, a set entry is found again. Whatever the
// bytes, no operation leaves the table (an exact heap block) and every walk ends.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rts/core/fuzz/fuzzscript.h"
#include "rts/core/osresrce.h"

namespace {

constexpr uint32_t kUsed = 0;
constexpr uint32_t kCount = 12;
constexpr uint32_t kNext = 0;
constexpr uint32_t kRunUnit = 8;
constexpr uint32_t kPid = 12;

void format(RunUnitTable& t, unsigned char* base) {
  std::memset(base, 0, kRunUnitTableSize);
  t.put(8, 20);
  t.put(16, kRunUnitEntries);
}

uint32_t used_length(const RunUnitTable& t) {
  uint32_t n = 0;
  for (uint32_t at = t.get(kUsed); RunUnitTable::entry_ok(at) && n <= kRunUnitEntries; at = t.get(at + kNext)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScript script{data, size};
  std::vector<unsigned char> bytes(kRunUnitTableSize);
  RunUnitTable t(bytes.data());
  format(t, bytes.data());
  bool written = false;
  // This process and its parent are alive; the others are gone.
  const uint32_t pids[] = {static_cast<uint32_t>(getpid()), static_cast<uint32_t>(getppid()), 0x3FFFFFF0u,
                           0x3FFFFFF1u};
  while (script.more()) {
    const uint32_t command = script.take(1);
    const uint32_t pid = pids[command >> 4 & 3];
    switch (command % 8) {
      case 0:
        format(t, bytes.data());
        written = false;
        break;
      case 1: {
        const uint32_t run_unit = script.take(2);
        if (!t.set(pid, run_unit, 0)) break;
        const uint32_t at = t.find(pid);
        fuzz_check(written || (at && t.get(at + kRunUnit) == run_unit));
        break;
      }
      case 2: {
        const uint32_t at = t.take();
        fuzz_check(at == 0 || RunUnitTable::entry_ok(at));
        if (at) t.put(at + kPid, pid);
        break;
      }
      case 3: {
        const uint32_t at = t.find(pid);
        fuzz_check(at == 0 || (RunUnitTable::entry_ok(at) && t.get(at + kPid) == pid));
        if (at && (command & 0x40)) t.unlink(at);
        break;
      }
      case 4:
        t.reap();
        break;
      case 5:
        t.room();
        break;
      case 6:
      case 7: {
        const uint32_t at = script.take(2) % (kRunUnitTableSize - 3);
        t.put(at & ~3u, script.take(4));
        written = true;
        break;
      }
    }
    if (!written) fuzz_check(t.get(kCount) == used_length(t) && t.get(kCount) <= kRunUnitEntries);
  }
  return 0;
}
