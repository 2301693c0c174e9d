// Fuzzes the data-capture manager's core with sequences of notices over a "GDCX" answer from the
// input, every program it calls answered in process (the log of deletes by an in-memory indexed
// file, the level-3 module by an answer that repeats the path asked for). Every block the module
// obtains, every I/O area and the PSB block are heap blocks of their exact size, so that a read
// or write outside them traps under the address sanitizer.
//
// The input: byte 0 the region (bit 0 address mapping on, bit 1 mode "A", bit 2 mode "N");
// bytes 1-2 the length of the segment-table answer and that many bytes, then the same for the
// segment-exit table, then one byte the exit count; then notices of three bytes each: the kind
// (an index into kKinds; bit 7 picks the second DBD), the segment number, and a length for a
// variable-length segment's data. A notice is sent with an I/O area of the size the engine
// would give it: the path area, 8 bytes and the segment's data. The run ends when the module
// stops the region. A run traps when a block of the call is left after the exits ran, or when a
// block not handed out is freed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ims/common/tests/imsfakeaddr.h"
#include "ims/dbio/dcx.h"

namespace {

using namespace dcx;

struct Block {
  std::unique_ptr<unsigned char[]> bytes;
  uint16_t cls;
};

struct World {
  unsigned char geti[201] = {};
  unsigned char region[700] = {};
  unsigned char work[1792] = {};
  std::map<unsigned char*, Block> blocks;
  std::vector<std::unique_ptr<unsigned char[]>> kept;  // exit work areas, the PSB and its PCBs
  std::string seg, sx;
  uint16_t exits = 0;
  bool mapping = false;
  char mode = ' ';
  bool stopped = false;
  std::vector<unsigned char> vfile;
  unsigned char* psb = nullptr;
  // The log: records by key, the position of READ NEXT (the key last read), open or not.
  std::map<uint32_t, std::vector<unsigned char>> log;
  uint32_t position = 0;
  bool log_open = false;
};

World* g;

std::string site_name(const unsigned char* cell) {
  return std::string(reinterpret_cast<const char*>(cell + 10), cell[9]);
}

unsigned char* fresh(size_t n) {
  g->kept.emplace_back(new unsigned char[n ? n : 1]());
  return g->kept.back().get();
}

void vpm(unsigned char* v) {
  const uint16_t function = get16(v);
  if (function == kVpmGet || function == kVpmGetInClass) {
    const uint32_t size = get32(v + 8);
    Block b{std::unique_ptr<unsigned char[]>(new unsigned char[size ? size : 1]),
            function == kVpmGet ? uint16_t{0} : get16(v + 2)};
    std::memset(b.bytes.get(), 0xA5, size);
    unsigned char* p = b.bytes.get();
    g->blocks[p] = std::move(b);
    imsfake::put(v + 4, p);
  } else if (function == kVpmFree) {
    auto* p = static_cast<unsigned char*>(imsfake::get(v + 4));
    if (!g->blocks.erase(p)) std::abort();
  } else if (function == kVpmFreeClass) {
    const uint16_t cls = get16(v + 2);
    for (auto it = g->blocks.begin(); it != g->blocks.end();) {
      it = it->second.cls == cls ? g->blocks.erase(it) : std::next(it);
    }
  }
}

void acbtable(const ImsArg* args, int count) {
  auto* r = static_cast<unsigned char*>(args[0].address);
  if (std::memcmp(r, "PCBA", 4) == 0) {
    imsfake::put(args[1].address, g->psb);
  } else if (std::memcmp(r, "GDCX", 4) == 0 && count == 4) {
    std::memcpy(args[1].address, g->seg.data(), std::min<size_t>(g->seg.size(), kSegArea));
    std::memcpy(args[2].address, g->sx.data(), std::min<size_t>(g->sx.size(), kSegExitArea));
    auto* exits = static_cast<unsigned char*>(args[3].address);
    put16(exits + kExitCount, g->exits);
    for (uint32_t e = 0; e < kExitMax && e < g->exits; ++e) {
      unsigned char* entry = exits + kExitEntries + kExitEntry * e;
      std::memcpy(entry, "FUZZEX", 6);
      entry[6] = static_cast<unsigned char>('0' + e / 10 % 10);
      entry[7] = static_cast<unsigned char>('0' + e % 10);
    }
  }
}

void sys(const ImsArg* args) {
  const auto* word = static_cast<const char*>(args[0].address);
  auto* a = static_cast<unsigned char*>(args[1].address);
  if (std::memcmp(word, "GETSTATE", 8) == 0) {
    a[kGetstateMode] = static_cast<unsigned char>(g->mode);
  } else if (std::memcmp(word, "ZKPM    ", 8) == 0) {
    a[1] = g->mapping ? kZkpmMapped : kZkpmNone;
    if (g->mapping && a[0] == kZkpmTranslate) std::memcpy(a + 6, a + 2, 4);
  }
}

int32_t fake_call(void*, unsigned char* cell, const ImsArg* args, int count, uint32_t,
                  bool* found) {
  if (found) *found = true;
  const std::string name = site_name(cell);
  if (name == "ZKIMSCB_GETI") {
    imsfake::put(args[0].address, g->geti);
  } else if (name == "ZKIMSCB_ALLOC") {
    uint32_t size;
    std::memcpy(&size, g->geti + imscb::kGetiSizeCell, 4);
    imsfake::put(args[0].address, fresh(size));
  } else if (name == "DBX42VPM") {
    vpm(static_cast<unsigned char*>(args[0].address));
  } else if (name == "ACBTABLE") {
    acbtable(args, count);
  } else if (name == "DBX42SYS") {
    sys(args);
  } else if (name == "DBX42STO") {
    g->stopped = true;
  } else if (name == "DBX42SET") {
    std::memcpy(args[1].address, "/tmp/dcx/   ", 12);
  } else if (name == "DBX42L3P") {
    // The answer area: a copy of the path asked for, and a parent I/O area behind it.
    static unsigned char answer[kPathMax + 8 + 65536];
    std::memcpy(answer, static_cast<unsigned char*>(args[1].address) + 2, kPathMax);
    imsfake::put(args[3].address, answer);
  } else if (name.compare(0, 6, "FUZZEX") == 0) {
    // An exit reads its whole XPCB.
    volatile unsigned char sum = 0;
    const auto* x = static_cast<const unsigned char*>(args[0].address);
    for (uint32_t i = 0; i < kXpcbSize; ++i) sum = static_cast<unsigned char>(sum + x[i]);
  }
  return 0;
}

[[noreturn]] void fake_error(void*, int) { std::abort(); }
int32_t no_address_call(void*, const void*, const ImsArg*, int) { return 0; }
void no_cancel(void*, const unsigned char*) {}
void* low_alloc(size_t n) { return std::calloc(n ? n : 1, 1); }
bool low_free(void* p) {
  std::free(p);
  return true;
}

void time_of_day(char* t) { std::memcpy(t, "12345678", 8); }
int open_vfile(uint16_t* handle, char* status) {
  *handle = 1;
  status[0] = '0';
  status[1] = '0';
  return 0;
}
int close_vfile(uint16_t) { return 0; }
int read_vfile(uint16_t, uint32_t offset, uint32_t length, void* buffer) {
  if (offset + length > g->vfile.size()) std::abort();  // never past what was written
  std::memcpy(buffer, g->vfile.data() + offset, length);
  return 0;
}
int write_vfile(uint16_t, uint32_t offset, uint32_t length, const void* buffer) {
  if (g->vfile.size() < offset + length) g->vfile.resize(offset + length);
  std::memcpy(g->vfile.data() + offset, buffer, length);
  return 0;
}

void status(unsigned char* f, const char* s) {
  f[0] = static_cast<unsigned char>(s[0]);
  f[1] = static_cast<unsigned char>(s[1]);
}

// A read: the record at it into the area, or the status missing when there is none.
void deliver(unsigned char* f, unsigned char* area,
             std::map<uint32_t, std::vector<unsigned char>>::iterator it, const char* missing) {
  if (it == g->log.end()) {
    status(f, missing);
    return;
  }
  std::memcpy(area, it->second.data(), it->second.size());
  g->position = it->first;
  status(f, "00");
}

// The log's file handler: an indexed file of 4-byte big-endian keys at the record's start. The
// record area and the file name come through the block's 4-byte fields; every read or write of
// them stays within the record length the block gives.
int32_t extfh(unsigned char* opcode, unsigned char* f) {
  World& w = *g;
  auto* area = static_cast<unsigned char*>(imsfake::get(f + 56));
  if (!imsfake::get(f + 60) || !imsfake::get(f + 64) || !area) std::abort();
  const uint32_t longest = rt_get_be16(f + 38);
  switch (opcode[1]) {
    case 0x01:
      w.log.clear();
      w.log_open = true;
      status(f, "00");
      break;
    case 0x02: w.log_open = true; status(f, "00"); break;
    case 0x80: w.log_open = false; status(f, "00"); break;
    case 0xF3: {
      const uint32_t n = rt_get_be16(f + 48);
      if (!w.log_open || n < 4 || n > longest) std::abort();
      w.log[rt_get_be32(area)].assign(area, area + n);
      status(f, "00");
      break;
    }
    case 0xEA: {
      w.position = rt_get_be32(area);
      status(f, w.log.upper_bound(w.position) == w.log.end() ? "23" : "00");
      break;
    }
    case 0x8D: deliver(f, area, w.log.upper_bound(w.position), "10"); break;
    case 0x8E: deliver(f, area, w.log.find(rt_get_be32(area)), "23"); break;
    default: std::abort();
  }
  return 0;
}

constexpr uint16_t kKinds[] = {10, 11, 12, 20, 21, 22, 23, 24, 25, 30, 31, 32,
                               33, 34, 41, 42, 50, 99, 7,  60};

// The I/O area the engine would give a notice for segment of the table: the path area, 8 bytes
// and the segment's data, a variable-length segment's own length in front of it.
std::vector<unsigned char> io_area(uint8_t segment, uint8_t length) {
  // The table as the module holds it: the answer's bytes in a zero-filled area.
  std::vector<unsigned char> table(kSegArea);
  std::memcpy(table.data(), g->seg.data(), std::min<size_t>(g->seg.size(), kSegArea));
  const unsigned char* t = table.data();
  const uint16_t p = get16(t + kSegPathLength);
  size_t data = 0;
  bool variable = false;
  const size_t at = kSegHead + kSegEntry * (segment ? segment - 1u : 0u);
  if (segment && at + kSegEntry <= kSegArea) {
    data = get16(t + at + kEntDataLength);
    variable = get16(t + at + kEntVariable) > 0;
    if (variable) data = length < 2 ? 2 : length;
  }
  std::vector<unsigned char> io(p + 8 + data);
  for (size_t i = 0; i < p && i < io.size(); ++i) io[i] = static_cast<unsigned char>(i * 7);
  if (variable) rt_put_be16(io.data() + p + 8, static_cast<uint16_t>(data));
  return io;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  World w;
  g = &w;
  imsfake::fresh_blocks(w.geti, w.region, w.work);
  w.mapping = data[0] & 1;
  w.mode = (data[0] & 4) ? 'N' : (data[0] & 2) ? 'A' : ' ';
  size_t at = 1;
  auto take = [&](std::string& out) {
    if (at + 2 > size) return false;
    const size_t want = static_cast<size_t>(data[at] | data[at + 1] << 8);
    const size_t n = std::min<size_t>(want, size - at - 2);
    out.assign(reinterpret_cast<const char*>(data + at + 2), n);
    at += 2 + n;
    return true;
  };
  if (!take(w.seg) || !take(w.sx) || at >= size) return 0;
  w.exits = data[at++];
  // The PSB block: one I/O PCB and one database PCB.
  w.psb = fresh(kPsbEntries + 2 * kPsbEntry);
  put16(w.psb + kPsbCount, 2);
  for (int i = 0; i < 2; ++i) {
    unsigned char* e = w.psb + kPsbEntries + kPsbEntry * i;
    std::memcpy(e, i ? "DBPCB1  " : "IOPCB   ", 8);
    imsfake::put(e + kPsbEntryPcb, fresh(550));
    e[kPsbEntryType] = i ? 'D' : 'I';
  }
  auto state = std::make_unique<DcxState>();
  std::memset(state.get(), 0, sizeof(DcxState));
  const ImsOps ims{nullptr,   fake_call, no_address_call, fake_error,   nullptr,     low_alloc,
                   low_free,  nullptr,   imsfake::put,    imsfake::get, no_cancel};
  const DcxOps ops{ims, time_of_day, open_vfile, close_vfile, read_vfile, write_vfile, extfh};
  ImsNames names = dcx_names();
  for (; at + 3 <= size && !w.stopped; at += 3) {
    const uint16_t kind = kKinds[(data[at] & 0x7F) % (sizeof kKinds / sizeof kKinds[0])];
    const uint8_t segment = data[at + 1];
    std::vector<unsigned char> io = io_area(segment, data[at + 2]);
    unsigned char request[19] = {};
    put16(request, kind);
    if (kind == kCompleted) {
      put16(request + kDonePcb, segment % 4);
    } else {
      put16(request + kNoticeSegment, segment);
      put16(request + kNoticeIoLength, static_cast<uint16_t>(io.size()));
      imsfake::put(request + kNoticeIo, io.data());
      std::memcpy(request + kNoticeDbd, (data[at] & 0x80) ? "DBTWO   " : "DBONE   ", 8);
    }
    dcx_request(*state, ops, names, request);
    if (kind == kRunExits && !w.stopped && state->call_state == 0) {
      for (const auto& [p, b] : w.blocks) {
        if (b.cls == kClassCall) std::abort();
      }
    }
  }
  if (state->changes != state->inline_changes) std::free(state->changes);
  g = nullptr;
  return 0;
}
