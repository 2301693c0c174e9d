// The state of one call of AIBTDLI and the steps that the module's sources share: the call's
// items and blocks (dliaib.cpp), the call trace (aibtrace.cpp), the caller's address form
// (aibform.cpp) and the INQY answers (aibinqy.cpp). Everything here lives on the calling thread
// for one call; what is shared between callers is AibModuleData (dliaib.h).
#pragma once

#include <cstring>
#include <initializer_list>

#include "ims/interfaces/dliaib.h"

namespace aibcall {

constexpr int kMaxParams = 19;
constexpr int kSsas = 15;

constexpr uint32_t kPcbSize = 550;
constexpr uint32_t kPcbStatus = 10;
constexpr uint32_t kPcbLocal = 545;  // 'L': a local terminal
constexpr uint32_t kSubstituteSize = sizeof AibModuleData::substitute_pcb;
constexpr uint32_t kPsbTransaction = 0;
constexpr uint32_t kPsbProgram = 8;
constexpr uint32_t kPsbName = 16;
constexpr uint32_t kPsbCount = 24;
constexpr uint32_t kPsbRegionType = 28;
constexpr uint32_t kPsbCopies = 33;
constexpr uint32_t kPsbEntries = 40;
constexpr uint32_t kPsbEntrySize = 16;
constexpr uint32_t kEntryAddress = 8;
constexpr uint32_t kEntryType = 12;

inline bool same(const void* p, const char* text, size_t n) {
  return std::memcmp(p, text, n) == 0;
}

inline uint16_t native16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void put_native16(unsigned char* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Whether 8 characters are greater than spaces: the first that differs from a space is above it.
inline bool above_spaces(const unsigned char* p, size_t n = 8) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != ' ') return p[i] > ' ';
  }
  return false;
}

// One call of AIBTDLI: the caller's items, its blocks and what the steps decide.
struct AibCall {
  AibModuleData& d;
  const ImsOps& ops;
  const AibOps& aib_ops;
  ImsNames& names;
  void* const* params;
  int passed = 0;
  ImsBlocks blocks{};
  unsigned char* area = nullptr;  // DLI-INTERFACE-AREA
  unsigned char* work = nullptr;  // AIB-WORK-BLOCK
  int32_t rc = 0;                 // the result of the last program called

  // The call's items, once the call form is known.
  unsigned char* function = nullptr;
  unsigned char* caller_aib = nullptr;
  void* io = nullptr;
  void* const* ssas = nullptr;  // kSsas slots
  unsigned char* pcb = nullptr;
  char pcb_type = 0;
  const unsigned char* psb = nullptr;  // REGION-PSB-BLOCK
  bool number_mode = false;            // PCB-number mode for this call
  char form = 'I';                     // the caller's address form: 'I', 'R' or 'M'
  char program_kind = ' ';             // 'C', 'P' or 'O'
  unsigned char mapping[14] = {};      // ZKPM-REQUEST

  unsigned char* copy() const { return area + aibif::kAib; }
  bool function_is(const char* f) const { return same(function, f, 4); }
  bool subfunction_is(const char* s) const { return same(copy() + aib::kSubfunction, s, 8); }
  bool resource_is(const char* r) const { return same(copy() + aib::kResource, r, 8); }
  void codes(uint32_t code, uint32_t reason) const {
    rt_put_be32(copy() + aib::kReturn, code);
    rt_put_be32(copy() + aib::kReason, reason);
  }

  int32_t call(int site, std::initializer_list<ImsArg> args) {
    return rc = ims_call(ops, names, site, args);
  }
  // ZKPM-REQUEST function with the address at p (and the length, for function 1) to DBX42SYS;
  // answers whether the result byte is 1.
  bool map(uint8_t function, const void* p, uint32_t length);
};

// The call trace (aibtrace.cpp): the lines before a DL/I call, the return and reason line
// after a traced one, and the whole trace of an INQY or a rejected call.
void trace_call(AibCall& c);
void trace_result(AibCall& c);
void trace_finish(AibCall& c);

// The AIB resource address, native when this is called, in the caller's form (aibform.cpp).
void address_form(AibCall& c);

// The INQY request, its checks passed (aibinqy.cpp).
void inquire(AibCall& c);


}  // namespace aibcall
