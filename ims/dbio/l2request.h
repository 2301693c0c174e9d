// One level-2 request in progress: the items, the caller's blocks and the routines that work on
// them. Internal to the core (l2core.h is its interface).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "ims/dbio/l2core.h"
#include "ims/dbio/l2layout.h"

namespace l2 {

// The ten switches, each true for "Y".
struct Switches {
  bool on[kSwitches];
};

// A function code of up to 8 characters padded with spaces, as the word its 8 bytes make in
// storage, so that a request's function compares with one load. Made at compile time from a
// literal.
static_assert(std::endian::native == std::endian::little, "function words are little-endian");
struct FunctionCode {
  uint64_t word;
  consteval FunctionCode(std::string_view code) : word(0) {
    if (code.size() > 8) throw "a function code has at most 8 characters";  // a compile error
    for (size_t i = 0; i < 8; ++i) {
      const auto c = static_cast<unsigned char>(i < code.size() ? code[i] : ' ');
      word |= uint64_t{c} << (8 * i);
    }
  }
  consteval FunctionCode(const char* code) : FunctionCode(std::string_view(code)) {}
};

// Whether an 8-byte name is greater than spaces: the first byte that is not a space decides, and
// counts only above X'20'.
inline bool present(const unsigned char* name) {
  uint64_t word;
  std::memcpy(&word, name, sizeof word);
  const uint64_t differs = word ^ 0x2020202020202020ULL;
  if (differs == 0) return false;
  // The first byte in storage is the word's lowest.
  return static_cast<unsigned char>(word >> (std::countr_zero(differs) & ~7)) > ' ';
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
  void route();
  void set_return(const char* code) { std::memcpy(it_.request + kReqReturn, code, 4); }
  bool function_is(FunctionCode code) const {
    uint64_t function;
    std::memcpy(&function, it_.request + kReqFunction, sizeof function);
    return function == code.word;
  }
  void trace_line();

  // The level-3 call and the bookkeeping after it.
  void call_level3();
  void after_level3();
  bool answer_level_valid() const;
  static bool level_valid(const unsigned char* level);
  void push_entry(int k);
  void merge_level();
  void renumber(int k);
  bool get_logical_parent();
  void plkey(const unsigned char* image, bool keep_return);

  // Key-path preparation and the reads and updates built on it.
  bool prepare_key_path();
  void prepare_insert(int n, int depth);
  void update();
  void read_direct();
  void read_by_root(bool alternate_route);
  void read_dependent_of_parent();
  void give_back_io() { std::memcpy(it_.io, call_area_ + kCallSavedIo, kIoSize); }

  // The sensitive segments, the profile and the level stack of the current PCB.
  int segment_count() const {
    const int n = get16(it_.senseg + kSegCount);
    return n < kMaxSegments ? n : kMaxSegments;
  }
  unsigned char* seg(int n) const { return it_.senseg + kSegFirst + (n - 1) * kSegEntry; }
  unsigned char* profile(int n) const { return state() + kStProfile + (n - 1) * kProfileEntry; }
  unsigned char* stack_entry(int i) const {
    return state() + kStLevelStack + static_cast<uint32_t>(i - 1) * kStackEntry;
  }
  unsigned char* state_key(int level) const { return state() + kStKeys + (level - 1) * kKeyEntry; }
  int stack_count() const { return get16(state() + kStStackCount); }
  int stack_current() const { return get16(state() + kStStackCurrent); }
  void set_stack(int count, int current) {
    put16(state() + kStStackCount, static_cast<uint16_t>(count));
    put16(state() + kStStackCurrent, static_cast<uint16_t>(current));
  }
  void set_current_entry(int i) { put16(work_ + kWorkCurrentEntry, static_cast<uint16_t>(i)); }
  int current_entry() const { return get16(work_ + kWorkCurrentEntry); }
  const unsigned char* alternate() const { return it_.position + kPosAltTarget; }
  bool is_alternate(const unsigned char* name) const {
    return present(alternate()) && std::memcmp(alternate(), name, 8) == 0;
  }
  void set_function(FunctionCode code) {
    std::memcpy(it_.request + kReqFunction, &code.word, sizeof code.word);
  }
  void set_current_target(const unsigned char* name) {
    std::memcpy(it_.position + kPosCurrentTarget, name, 8);
  }
  bool return_is(const char* code) const {
    return std::memcmp(it_.request + kReqReturn, code, 4) == 0;
  }

  // The logical read-next.
  void read_next();
  void start_from_alternate();
  void perform_pending_action();
  void read_under_entry();
  struct ReadAnswer {
    uint64_t hash;
    bool names_segment;
  };
  ReadAnswer read_answer() const;
  void note_still_read(const ReadAnswer& answer);
  void advance_child();
  void pop_level_stack();
  int child_segment(int position);
  unsigned char* current_stack_entry() const { return stack_entry(current_entry()); }

  // The two-name and segment reads and the level-stack flush.
  void read_two_names();
  void read_segment();
  void flush();
  bool request_segment(int* n);

  // Position save and restore, the saved key path and the position test.
  bool position_copy(const unsigned char* e, unsigned char** copy);
  bool restore_position();
  bool save_position();
  void get_saved_key_path();
  void test_position();
  bool stack_valid() const;
  bool depth_valid(int depth);
  void empty_stack();
  unsigned char* saved_position(const unsigned char* e) const;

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

  // Working fields of one request.
  unsigned char call_target_[8] = {};    // CALL-TARGET-NAME: the next level-3 call's target
  unsigned char result_target_[8] = {};  // RESULT-TARGET-NAME
  Switches switches_{};                  // RELATIONSHIP-SWITCHES
  bool found_ = false;                   // FOUND-SWITCH
  int segment_ = 0;                      // the key path's segment (n)
  int pass_counter_ = 0;                 // PASS-COUNTER of the logical read-next
  // The read-next's bound on reads that do not move the walk: the passes in a row whose read
  // did not, whether this pass's did not (and whether its read left the stack as it was), and the
  // segment the last such read named.
  int stalls_ = 0;
  bool stalled_ = false;
  bool read_pass_ = false;
  bool have_last_answer_ = false;
  uint64_t last_answer_ = 0;
};

}  // namespace l2
