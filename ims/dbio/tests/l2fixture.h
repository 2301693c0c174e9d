// The level-2 layer's tests through its entry: the seven items of one caller, a sensitive-segment
// table built entry by entry, and readers of the caller's blocks.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ims/dbio/l2layout.h"
#include "imsfixture.h"

namespace l2test {

using namespace l2;

// One sensitive segment: what a table entry holds (the names blank-padded).
struct Seg {
  const char* level;  // PCB level, 2 digits
  int parent;
  const char* target;
  const char* target_level;  // 2 digits
  uint16_t code;
  uint16_t parent_code;
  const char* related = "";  // related target name
  uint16_t related_code = 0;
  uint16_t related_level = 0;
  uint16_t related_up = 0;
  const char* name = "";  // segment name
};

inline void put_name(unsigned char* at, const char* name) {
  std::memset(at, ' ', 8);
  std::memcpy(at, name, std::strlen(name));
}

inline void put_be16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
inline uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint16_t native16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t native32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A level-3 answer: patches of the feedback area (item 2 of the seven-item forms).
struct Answer {
  uint16_t code;           // FEEDBACK-SEGMENT-NUMBER as level 3 gives it
  const char* level;       // FEEDBACK-LEVEL
  const char* data = "";   // SEGMENT-DATA
  const char* second = "";  // SECOND-SEGMENT-DATA
};

inline void script_answer(const char* module, const char* function, const Answer& a,
                   const char* rc = "0000") {
  std::string f(function);
  f.resize(8, ' ');
  ims_script(module, f.c_str(), 0);
  ims_script_bytes(module, f.c_str(), 0, kReqReturn, rc, 4);
  unsigned char code[2];
  put_be16(code, a.code);
  ims_script_bytes(module, f.c_str(), 2, kFbSegNumber, code, 2);
  ims_script_bytes(module, f.c_str(), 2, kFbLevel, a.level, 2);
  if (*a.data) ims_script_bytes(module, f.c_str(), 2, kFbData, a.data, std::strlen(a.data));
  if (*a.second) {
    ims_script_bytes(module, f.c_str(), 2, kFbSecondData, a.second, std::strlen(a.second));
  }
}

inline std::string bytes(const unsigned char* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

inline std::string padded(const char* s, size_t n) {
  std::string out(s);
  out.resize(n, ' ');
  return out;
}

inline std::string padded0(const char* s, size_t n) {
  std::string out(s);
  out.resize(n, '\0');
  return out;
}

// A key path: level k holds (number, key).
inline void key_path(std::vector<unsigned char>& io, const std::vector<std::pair<int, const char*>>& path) {
  std::fill(io.begin(), io.end(), 0);
  for (size_t k = 0; k < path.size(); ++k) {
    put_be16(io.data() + k * kKeyEntry, static_cast<uint16_t>(path[k].first));
    std::memcpy(io.data() + k * kKeyEntry + 2, path[k].second, std::strlen(path[k].second));
  }
}

class L2Test : public imstest::ImsTest {
 protected:
  // One caller's items.
  struct Items {
    std::vector<unsigned char> pointer = std::vector<unsigned char>(4);
    std::vector<unsigned char> request = std::vector<unsigned char>(kRequestSize);
    std::vector<unsigned char> io = std::vector<unsigned char>(kIoSize);
    std::vector<unsigned char> feedback = std::vector<unsigned char>(kFeedbackSize);
    std::vector<unsigned char> level3 = std::vector<unsigned char>(kLevel3Size);
    std::vector<unsigned char> position = std::vector<unsigned char>(kPositionSize, ' ');
    std::vector<unsigned char> senseg = std::vector<unsigned char>(kSensegSize);

    // The table of segments; entry n is segs[n - 1].
    void segments(const std::vector<Seg>& segs) {
      std::fill(senseg.begin(), senseg.end(), 0);
      const uint16_t count = static_cast<uint16_t>(segs.size());
      std::memcpy(senseg.data(), &count, 2);
      for (size_t i = 0; i < segs.size(); ++i) {
        const Seg& s = segs[i];
        unsigned char* e = senseg.data() + kSegFirst + i * kSegEntry;
        std::memcpy(e + kSegLevel, s.level, 2);
        put_name(e + kSegName, s.name);
        put_be16(e + kSegParent, static_cast<uint16_t>(s.parent));
        put_name(e + kSegTarget, s.target);
        std::memcpy(e + kSegTargetLevel, s.target_level, 2);
        put_be16(e + kSegCode, s.code);
        put_be16(e + kSegParentCode, s.parent_code);
        put_name(e + kSegRelTarget, s.related);
        put_be16(e + kSegRelCode, s.related_code);
        std::memcpy(e + kSegRelLevel, &s.related_level, 2);
        put_be16(e + kSegRelUpCode, s.related_up);
      }
    }
    unsigned char* segment(int n) { return senseg.data() + kSegFirst + (n - 1) * kSegEntry; }
    void alternate(const char* name) { put_name(position.data() + kPosAltTarget, name); }
    std::string return_code() const {
      return std::string(reinterpret_cast<const char*>(request.data()) + kReqReturn, 4);
    }
    std::string current_target() const {
      return std::string(reinterpret_cast<const char*>(position.data()) + kPosCurrentTarget, 8);
    }
  };

  // CALL "ZKIMSL2" with function (blank-padded to 8) for pcb, the items of caller.
  static int32_t l2(Items& it, const char* function, int pcb = 1) {
    std::memset(it.request.data() + kReqFunction, ' ', 8);
    std::memcpy(it.request.data() + kReqFunction, function, std::strlen(function));
    const uint16_t number = static_cast<uint16_t>(pcb);
    std::memcpy(it.request.data() + kReqPcb, &number, 2);
    return call("ZKIMSL2", {it.pointer.data(), it.request.data(), it.io.data(),
                            it.feedback.data(), it.level3.data(), it.position.data(),
                            it.senseg.data()});
  }
  int32_t l2(const char* function, int pcb = 1) { return l2(items, function, pcb); }

  // PCB-STATE through the pointer that VERPCB returned.
  unsigned char* state() const {
    return static_cast<unsigned char*>(ow_addr32_get(items.pointer.data()));
  }
  static unsigned char* profile(unsigned char* st, int n) {
    return st + kStProfile + (n - 1) * kProfileEntry;
  }
  // The calling thread's L2-WORK-BLOCK and L2-CALL-AREA.
  static unsigned char* work_block() {
    return static_cast<unsigned char*>(ow_addr32_get(geti() + kAnchorWork));
  }
  static unsigned char* call_area() {
    return static_cast<unsigned char*>(ow_addr32_get(work() + kAnchorCallArea));
  }
  static unsigned char* pcb_entry(int pcb) { return work_block() + kWorkPcbTable + (pcb - 1) * 12; }

  // The log's DBX42VPM requests with function f.
  static std::vector<size_t> vpm_calls(uint16_t f) {
    std::vector<size_t> out;
    for (size_t c : calls_of("DBX42VPM")) {
      if (native16(reinterpret_cast<const unsigned char*>(item(c, 0).data())) == f) {
        out.push_back(c);
      }
    }
    return out;
  }

  // PCB 1 made current from segs, with alternate name alt; PCB-STATE through the pointer.
  unsigned char* start(const std::vector<Seg>& segs, const char* alt = "") {
    items.segments(segs);
    items.alternate(alt);
    EXPECT_EQ(l2("VERPCB", 1), 0);
    zk_record_clear();
    return state();
  }
  static unsigned char* entry(unsigned char* st, int i) {
    return st + kStLevelStack + (i - 1) * kStackEntry;
  }
  // The one call of module in the log (a failure when there is not exactly one).
  static size_t only(const char* module) {
    const auto calls = calls_of(module);
    EXPECT_EQ(calls.size(), 1u) << module;
    return calls.empty() ? 0 : calls[0];
  }
  // The log's calls of DBX42L3P with function f.
  static std::vector<size_t> l3p(const char* f) {
    std::vector<size_t> out;
    for (size_t c : calls_of("DBX42L3P")) {
      if (item(c, 0).substr(kReqFunction, 8) == padded(f, 8)) out.push_back(c);
    }
    return out;
  }

  Items items;
};

// A root and two children in one target, codes 1, then 3 and 2: the children come out of
// physical order, so the root has a child list.
inline std::vector<Seg> worked_example() {
  return {{"01", 0, "DBA", "01", 1, 0}, {"02", 1, "DBA", "02", 3, 1}, {"02", 1, "DBA", "02", 2, 1}};
}
// The same with the children's codes rising: no child list.
inline std::vector<Seg> physical_order() {
  return {{"01", 0, "DBA", "01", 1, 0}, {"02", 1, "DBA", "02", 2, 1}, {"02", 1, "DBA", "02", 3, 1}};
}

inline const char* const kLevelDigits[] = {"01", "02", "03", "04", "05", "06", "07", "08",
                                    "09", "10", "11", "12", "13", "14", "15"};

// A chain A1 .. A<levels> in one target, each A<l> but the last with a second child B<l+1> of a
// lower code, so that every A<l> has a child list: the stack is levels - 1 deep. Preorder: the
// chain, then the B leaves from the deepest up.
inline std::vector<Seg> falling(int levels) {
  std::vector<Seg> out;
  for (int l = 1; l <= levels; ++l) {
    out.push_back({kLevelDigits[l - 1], l - 1, "DBA", kLevelDigits[l - 1],
                   static_cast<uint16_t>(10 * l + 1), static_cast<uint16_t>(l == 1 ? 0 : 10 * l - 9)});
  }
  for (int l = levels; l >= 2; --l) {
    out.push_back({kLevelDigits[l - 1], l - 1, "DBA", kLevelDigits[l - 1],
                   static_cast<uint16_t>(10 * l), static_cast<uint16_t>(10 * l - 9)});
  }
  return out;
}

}  // namespace l2test
