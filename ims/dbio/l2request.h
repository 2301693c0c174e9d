// One level-2 request in progress: the items, the caller's blocks and the routines that work on
// them. Internal to the core (l2core.h is its interface).
#pragma once

#include <cstdint>
#include <cstring>

#include "ims/dbio/l2core.h"
#include "ims/dbio/l2layout.h"

namespace l2 {

// The ten switches, each true for "Y".
struct Switches {
  bool on[kSwitches];
};

// Whether an 8-byte name is greater than spaces: the first byte that is not a space decides, and
// counts only above X'20'.
inline bool present(const unsigned char* name) {
  for (int i = 0; i < 8; ++i) {
    if (name[i] != ' ') return name[i] > ' ';
  }
  return false;
}

// Two ASCII digits as a number, each digit its low four bits.
inline int digits(const unsigned char* p) { return (p[0] & 0x0F) * 10 + (p[1] & 0x0F); }

inline uint16_t get16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void put16(unsigned char* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Decodes a flag word (big-endian, as stored) into the ten switches; bits above 512 are ignored.
Switches decode_flags(uint16_t word);
// Encodes the ten switches into a flag word.
uint16_t encode_flags(const Switches& s);

// The rules the profile relies on, checked before one is built: a count of 1 to 255, entry 1 with
// parent 0, every other entry's parent an earlier entry of a lower PCB level, PCB levels and
// levels within the target 1 to 15.
bool senseg_valid(const unsigned char* senseg);

// The totals of a profile build, which size the PCB's save area.
struct ProfileTotals {
  int child_list = 0;
  int deepest_level = 0;
  int greatest_depth = 0;
};

// Builds the segment profile and child list of a valid SENSEG-TABLE into PCB-STATE (cleared by
// the caller): the four steps for every segment in order. alternate tells whether the
// alternate target name is present. *encoded_any is set when some segment had a switch on.
ProfileTotals build_profile(const unsigned char* senseg, bool alternate, unsigned char* state,
                            bool* encoded_any);

class Request {
 public:
  Request(const ImsOps& ops, ImsNames& names, const L2Items& items)
      : ops_(ops), names_(names), it_(items) {}

  int32_t run();

 private:
  // The calls, each leaving its result as the module's return code.
  int32_t call(int site, std::initializer_list<ImsArg> args);
  unsigned char* block(unsigned char* anchor, uint32_t size, uint16_t id);

  void dispatch();
  void set_return(const char* code) { std::memcpy(it_.request + kReqReturn, code, 4); }
  bool function_is(const char* code) const;
  void trace_line();

  // PCB state (the PCB table, save areas, position module).
  bool pcb_valid() const;
  bool switch_pcb(bool verpcb);
  void sync_point_reset();
  void free_position_copy();
  void terminate_psb();
  void call_db_position_module();

  unsigned char* state() const { return work_ + kWorkState; }
  unsigned char* pcb_entry(int pcb) const {
    return work_ + kWorkPcbTable + static_cast<uint32_t>(pcb - 1) * kPcbEntry;
  }
  int request_pcb() const { return get16(it_.request + kReqPcb); }
  unsigned char* vpm() const { return call_area_ + kCallVpm; }
  void vpm_request(uint16_t function, const void* area);

  const ImsOps& ops_;
  ImsNames& names_;
  L2Items it_;
  ImsBlocks blocks_{};
  unsigned char* call_area_ = nullptr;
  unsigned char* work_ = nullptr;
  int32_t rc_ = 0;  // the module's return code: the result of its last call
};

}  // namespace l2
