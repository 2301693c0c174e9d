// Fuzzes the level-2 layer's PCB switch and profile build: per input a VERPCB and one routed
// request, with the manager, the storage module and the other outside modules faked in process.
// The input: byte 0 picks the alternate target name (bit 0), whether the storage module gives
// an area (bit 1) and the routed function (bits 2-3); bytes 1-4 the two PCB numbers (native);
// the rest the SENSEG-TABLE's leading bytes. A run traps when the request's return code is not
// "0000" or "4100", when the level digit or the current target name is not put back, or when a
// save area is asked for a length other than the one the PCB table then records.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ims/common/tests/imsfakeaddr.h"
#include "ims/dbio/l2core.h"
#include "ims/dbio/l2layout.h"

namespace {

using namespace l2;


struct World {
  unsigned char geti[201] = {};
  unsigned char region[672] = {};
  unsigned char work[1792] = {};
  std::vector<unsigned char> call_area = std::vector<unsigned char>(kCallSize);
  std::vector<unsigned char> work_block = std::vector<unsigned char>(kWorkSize);
  std::vector<std::vector<unsigned char>> areas;
  bool gives_area = true;
  uint32_t last_length = 0;
};

World* g_world;

std::string site_name(const unsigned char* cell) {
  return std::string(reinterpret_cast<const char*>(cell + 10), cell[9]);
}

int32_t fake_call(void*, unsigned char* cell, const ImsArg* args, int, uint32_t, bool* found) {
  World& w = *g_world;
  if (found) *found = true;
  const std::string name = site_name(cell);
  if (name == "ZKIMSCB_GETI") {
    imsfake::put(args[0].address, w.geti);
  } else if (name == "ZKIMSCB_ALLOC") {
    uint32_t size;
    std::memcpy(&size, args[1].address, 4);
    imsfake::put(args[0].address, size == kCallSize ? w.call_area.data() : w.work_block.data());
  } else if (name == "DBX42VPM") {
    auto* v = static_cast<unsigned char*>(args[0].address);
    uint16_t function;
    std::memcpy(&function, v + kVpmFunction, 2);
    if (function == kVpmGetInClass && w.gives_area) {
      std::memcpy(&w.last_length, v + kVpmLength, 4);
      w.areas.emplace_back(w.last_length ? w.last_length : 1, 0xEE);
      imsfake::put(v + kVpmArea, w.areas.back().data());
    }
  }
  return 0;
}

[[noreturn]] void fake_error(void*, int) { std::abort(); }

int32_t no_address_call(void*, const void*, const ImsArg*, int) { return 0; }

void request(World& w, unsigned char* const* items, const char* function, uint16_t pcb) {
  unsigned char* req = items[1];
  std::memset(req + kReqFunction, ' ', 8);
  std::memcpy(req + kReqFunction, function, std::strlen(function));
  std::memcpy(req + kReqPcb, &pcb, 2);
  req[kReqLevelDigit] = '5';
  std::memcpy(items[5] + kPosCurrentTarget, "CURRENT ", 8);
  const ImsOps ops{nullptr, fake_call, no_address_call, fake_error, nullptr,
                   nullptr, nullptr,   nullptr,         imsfake::put, imsfake::get, nullptr};
  ImsNames names = l2_names();
  const L2Items it{items[0], items[1], items[2], items[3], items[4], items[5], items[6]};
  w.last_length = 0;
  l2_request(ops, names, it);
  const std::string rc(reinterpret_cast<const char*>(req) + kReqReturn, 4);
  if (rc != "0000" && rc != "4100") std::abort();
  if (req[kReqLevelDigit] != '5') std::abort();
  if (std::memcmp(items[5] + kPosCurrentTarget, "CURRENT ", 8) != 0) std::abort();
  if (w.last_length && pcb >= 1 && pcb <= kMaxPcb) {
    const unsigned char* e = w.work_block.data() + kWorkPcbTable + (pcb - 1) * kPcbEntry;
    uint32_t sum = 0;
    for (uint32_t f : {kPcbProfileLen, kPcbChildLen, kPcbKeyLen, kPcbStackLen}) {
      uint16_t n;
      std::memcpy(&n, e + f, 2);
      sum += n;
    }
    if (sum != w.last_length) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  imsfake::addresses().clear();
  World w;
  g_world = &w;
  imsfake::put(w.geti + 84, w.region);
  imsfake::put(w.geti + 88, w.work);
  w.gives_area = (data[0] & 2) != 0;
  std::vector<unsigned char> pointer(4), req(kRequestSize), io(kIoSize), fb(kFeedbackSize),
      l3(kLevel3Size), pos(kPositionSize, ' '), senseg(kSensegSize);
  if (data[0] & 1) std::memcpy(pos.data() + kPosAltTarget, "ALTDB   ", 8);
  std::memcpy(senseg.data(), data + 5, std::min(size - 5, senseg.size()));
  unsigned char* const items[] = {pointer.data(), req.data(), io.data(), fb.data(),
                                  l3.data(),      pos.data(), senseg.data()};
  uint16_t first, second;
  std::memcpy(&first, data + 1, 2);
  std::memcpy(&second, data + 3, 2);
  static const char* const kRouted[] = {"READDIR", "ISRT", "GETLR", "NOSUCH"};
  request(w, items, "VERPCB", first);
  request(w, items, kRouted[(data[0] >> 2) & 3], second);
  g_world = nullptr;
  return 0;
}
