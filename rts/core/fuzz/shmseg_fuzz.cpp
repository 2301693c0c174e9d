// Fuzz target: the run unit's shared segment as the processes of a run unit leave it. The input is
// a script of commands on one segment, which starts formatted: allocations, frees, process
// records, named pointers, and raw writes of words, as another process (or damage) could leave
// them. While no raw write has been made, the segment is only what the operations made of it:
// live blocks never overlap, none is damaged and a named pointer reads back as it was set.
// Whatever the bytes, no operation reads or writes outside the segment (an exact heap block).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "rts/core/cbmemsh.h"
#include "rts/core/fuzz/fuzzscript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScript script{data, size};
  const uint32_t segment_size = kShmMinSegment + 4 * (script.take(1) & 0x3F);
  std::vector<unsigned char> segment(segment_size);
  unsigned char* base = segment.data();
  cb_seg_format(base, segment_size);
  bool written = false;               // a raw write was made since the last format
  std::map<uint32_t, uint32_t> live;  // data offset -> bytes asked, while nothing was written
  std::map<std::string, uint32_t> names;
  std::vector<std::pair<uint32_t, uint32_t>> records;  // data offset, process id
  const uint32_t pids[] = {static_cast<uint32_t>(getpid()), 0x3FFFFFF0u};  // alive, and gone
  while (script.more()) {
    bool damaged = false;
    const uint32_t command = script.take(1) % 8;
    switch (command) {
      case 0:
        cb_seg_format(base, segment_size);
        written = false;
        live.clear();
        names.clear();
        records.clear();
        break;
      case 1: {
        const uint32_t n = script.take(2);
        const uint32_t got = cb_seg_alloc(base, segment_size, n, &damaged);
        if (!got) break;
        fuzz_check(got % 4 == 0 && got <= segment_size && n <= segment_size - got);
        if (written) break;
        fuzz_check(!damaged);
        auto next = live.lower_bound(got);
        fuzz_check(next == live.end() || got + n <= next->first);
        if (next != live.begin()) {
          auto prev = std::prev(next);
          fuzz_check(prev->first + prev->second <= got);
        }
        live[got] = n;
        break;
      }
      case 2: {
        // A block made here (by its number), or any offset.
        const uint32_t pick = script.take(2);
        uint32_t at = pick;
        if (!live.empty() && pick < 0x8000) {
          auto it = live.begin();
          std::advance(it, pick % live.size());
          at = it->first;
          live.erase(it);
        } else if (!written) {
          break;  // an offset that is not a block would free a block the books still count
        }
        cb_seg_free(base, segment_size, at, &damaged);
        fuzz_check(written || !damaged);
        break;
      }
      case 3: {
        const uint32_t pid = pids[script.take(1) & 1];
        const uint32_t got = cb_seg_record_add(base, segment_size, pid, &damaged);
        fuzz_check(written || !damaged);
        if (got && !written) records.push_back({got, pid});
        break;
      }
      case 4: {
        // This process's record (by its number) and those of processes that are gone leave.
        const uint32_t pick = script.take(1);
        const uint32_t mine = records.empty() ? 0 : records[pick % records.size()].first;
        const uint32_t left = cb_seg_drop_records(base, segment_size, mine, &damaged);
        if (written) break;
        std::erase_if(records, [&](const auto& r) { return r.first == mine || r.second != pids[0]; });
        fuzz_check(!damaged && left == records.size());
        break;
      }
      case 5:
      case 6: {
        unsigned char name[256] = {};
        name[0] = static_cast<unsigned char>(script.take(1) & 0x1F);
        for (int i = 1; i <= name[0]; ++i) name[i] = static_cast<unsigned char>(script.take(1) | 1);
        const std::string key(reinterpret_cast<char*>(name + 1), name[0]);
        uint32_t value = script.take(2) % segment_size;
        if (command == 5) {
          const int status = cb_seg_name_put(base, segment_size, name, value);
          fuzz_check(written || status == 0 || status == 157);
          if (status == 0 && !written) names[key] = value;
        } else {
          const int status = cb_seg_name_get(base, segment_size, name, &value);
          if (written) break;
          auto it = names.find(key);
          fuzz_check(it == names.end() ? status == 118 : status == 0 && value == it->second);
        }
        break;
      }
      case 7: {
        const uint32_t at = script.take(2) % (segment_size - 3);
        const uint32_t v = script.take(4);
        std::memcpy(base + at, &v, 4);
        written = true;
        live.clear();
        break;
      }
    }
  }
  return 0;
}
