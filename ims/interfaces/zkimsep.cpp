// The entry driver's request (zkimsep.h). Divisions: the PSB block and its PCBs; the steps of
// "CALL" in order (copies, terminal and database PCBs, hand-over, list, PL/I cells, direct call,
// resolution, code-set conversion, the call); cancel; dispatch.
#include "ims/interfaces/zkimsep.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

using namespace zkimsep;

namespace {

constexpr std::string_view kDbutil = "DBUTIL  ";
constexpr int kInfoFind = 1, kInfoFree = 3, kInfoFirstEntry = 4, kInfoNextEntry = 5,
              kInfoRestart = 6;
constexpr int kInfoNoMore = 500;
constexpr uint32_t kAttrOtherLanguage = 0x80000000u;
constexpr uint32_t kAttrCodeset = 0x4;

// One start: the request, the PSB block and what the steps share.
struct Start {
  EpWork& w;
  const ImsOps& ops;
  const EpRuntime& rt;
  ImsNames& names;
  unsigned char* request;
  unsigned char* ent;
  unsigned char* psb;
  unsigned char* opa;  // the OPA area, once asked for
};

// ---- The PSB block ---------------------------------------------------------------------------

uint32_t pcb_count(const unsigned char* psb) {
  uint16_t n;
  std::memcpy(&n, psb + kPsbCount, 2);
  return n;
}

unsigned char* entry_of(const unsigned char* psb, uint32_t n) {
  return const_cast<unsigned char*>(psb) + kPsbEntries + kPsbEntrySize * (n - 1);
}

unsigned char* pcb_of(const Start& s, uint32_t n) {
  return static_cast<unsigned char*>(s.ops.addr32_get(entry_of(s.psb, n) + kEntryPcb));
}

std::string_view program(const Start& s) {
  return {reinterpret_cast<const char*>(s.psb + kPsbProgram), 8};
}

// The OPA slot of entry n, or null beyond the area's 97 slots or without the area.
unsigned char* slot_of(const Start& s, uint32_t n) {
  return s.opa && n <= kOpaSlots ? s.opa + kPcbSize * (n - 1) : nullptr;
}

// A name of width characters as a NUL-terminated string cut at its first space.
void c_name(const void* from, size_t width, char* out) {
  const char* p = static_cast<const char*>(from);
  size_t n = 0;
  while (n < width && p[n] != ' ' && p[n] != '\0') ++n;
  std::memcpy(out, p, n);
  out[n] = '\0';
}

void set_error(unsigned char* request) {
  const uint16_t one = 1;
  std::memcpy(request + kReqError, &one, 2);
}

// ---- Calls by name -----------------------------------------------------------------------------

int32_t sys(const Start& s, const char* word, std::initializer_list<ImsArg> item) {
  ImsArg args[2] = {ims_ref(word, 8)};
  int n = 1;
  for (const ImsArg& a : item) args[n++] = a;
  return s.ops.call(s.ops.context, s.names.cell(kEpSiteSys), args, n, 0, nullptr);
}

void ask_opa(Start& s) {
  std::memset(s.w.opa_cell, 0, 4);
  ims_call(s.ops, s.names, kEpSiteAcbtable, {ims_ref("OPA ", 4), ims_ref(s.w.opa_cell, 4)});
  s.opa = static_cast<unsigned char*>(s.ops.addr32_get(s.w.opa_cell));
}

void get_state(Start& s) {
  std::memset(s.w.state, 0, sizeof s.w.state);
  rt_put_be16(s.w.state, kStateSize);
  sys(s, "GETSTATE", {ims_ref(s.w.state, kStateSize)});
}

// ZKPM function on the cell storage; answers the result byte.
uint8_t zkpm(Start& s, uint8_t function, uint32_t length) {
  unsigned char* q = s.w.zkpm;
  q[0] = function;
  q[1] = 0;
  s.ops.addr32_put(q + 2, s.w.cells);
  std::memset(q + 6, 0, 4);
  rt_put_be32(q + 10, length);
  sys(s, "ZKPM    ", {ims_ref(q, kZkpmSize)});
  return q[1];
}

// The error window of a failed program-information call, then the stop routine. text: the
// function's part of line 1.
void info_failed(Start& s, const char* text, int rc) {
  EpWork& w = s.w;
  std::memcpy(w.window_id, "ERR001", 6);
  std::memset(w.window_reply, ' ', sizeof w.window_reply);
  std::memset(w.window_lines, ' ', sizeof w.window_lines);
  char line[kWindowLine + 1];
  const int n = std::snprintf(line, sizeof line, "\"GET_PROG_INFO\" %s%08u", text,
                              static_cast<unsigned>(rc) % 100000000u);
  std::memcpy(w.window_lines[0], line, static_cast<size_t>(std::min<int>(n, kWindowLine)));
  ims_call(
      s.ops, s.names, kEpSiteWindow,
      {ims_ref(w.window_id, 6), ims_ref(w.window_reply, 6), ims_ref(w.window_lines[0], kWindowLine),
       ims_ref(w.window_lines[1], kWindowLine), ims_ref(w.window_lines[2], kWindowLine)});
  ims_call(s.ops, s.names, kEpSiteStop, {});
}

// ---- The steps of "CALL" -----------------------------------------------------------------------

// Steps 2-4: the PCB copies, the terminal PCBs of message regions, the database PCB statuses.
void prepare_pcbs(Start& s) {
  const bool copies = s.psb[kPsbCopies] == 'Y';
  const uint32_t count = pcb_count(s.psb);
  if (copies) {
    ask_opa(s);
    if (count >= 1 && entry_of(s.psb, 1)[kEntryType] == 'I' && slot_of(s, 1)) {
      std::memcpy(slot_of(s, 1), pcb_of(s, 1), kPcbSize);
    }
  }
  const std::string_view region(reinterpret_cast<const char*>(s.psb + kPsbRegion), 4);
  const bool message_region = region == "MPP " || region == "NRMP" || region == "QBMP";
  for (uint32_t n = 1; n <= count; ++n) {
    const unsigned char type = entry_of(s.psb, n)[kEntryType];
    unsigned char* pcb = pcb_of(s, n);
    unsigned char* slot = copies ? slot_of(s, n) : nullptr;
    if (!pcb) continue;
    if (type == 'T' && message_region && pcb[kPcbTerminalFlag] == 'Y') {
      pcb[kPcbTerminalByte] = 0;
      if (slot) std::memcpy(slot, pcb, kPcbSize);
    } else if (type == 'D') {
      std::memcpy(pcb + kPcbStatus, "  ", 2);
      if (slot) std::memcpy(slot + kPcbStatus, "  ", 2);
    }
  }
}

// Step 5: the start handed to DBX42ENT.
void hand_over(Start& s) {
  unsigned char* e = s.ent;
  std::memcpy(e + kEntFunction, "CALL", 4);
  std::memcpy(e + kEntProgram, s.psb + kPsbProgram, 8);
  std::memcpy(e + kEntPsb, s.psb + kPsbName, 8);
  std::memcpy(e + kEntRegion, s.psb + kPsbRegion, 4);
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04u", pcb_count(s.psb) % 10000u);
  std::memcpy(e + kEntCount, digits, 4);
  e[kEntLanguage] = s.psb[kPsbLanguage];
  std::memset(e + kEntResult, 0, 4);
  std::memcpy(e + kEntTransaction, s.psb + kPsbTransaction, 8);
  if (e[kEntWithOpa] == 'Y') {
    if (!s.opa) ask_opa(s);
    ims_call(s.ops, s.names, kEpSiteEnt,
             {ims_ref(e, kEntSize), ims_ref(s.opa, kPcbSize * kOpaSlots)});
  } else {
    ims_call(s.ops, s.names, kEpSiteEnt, {ims_ref(e, kEntSize)});
  }
  int32_t result;
  std::memcpy(&result, e + kEntResult, 4);
  rt_put_be32(s.request + kReqReturnCode, static_cast<uint32_t>(result));
}

// Step 6: the parameter list. False when more than the list's 501 PCBs are flagged.
bool build_list(Start& s) {
  EpWork& w = s.w;
  const std::string_view region(reinterpret_cast<const char*>(s.psb + kPsbRegion), 4);
  uint32_t first = 1;
  if (region == "BMP ") {
    if (!w.dosvs) {
      char value = ' ';
      s.rt.env_read("KS_IMS_DOSVS_PCB", &value, 1);
      w.dosvs = static_cast<unsigned char>(value) > ' ' ? 'Y' : 'N';
    }
    if (w.dosvs == 'Y') first = 2;
  }
  w.count = 0;
  const uint32_t count = pcb_count(s.psb);
  for (uint32_t n = first; n <= count; ++n) {
    if (entry_of(s.psb, n)[kEntryInList] != 'Y') continue;
    if (w.count == kListMax) return false;
    w.list[w.count++] = pcb_of(s, n);
  }
  return true;
}

// Step 7: the list entries become the addresses of cells holding the PCB addresses big-endian.
void pli_cells(Start& s) {
  EpWork& w = s.w;
  if (!w.mapped && w.zkpm[1] != 2 && zkpm(s, 1, kCellBytes) == 1) w.mapped = true;
  for (uint32_t i = 0; i < w.count; ++i) {
    unsigned char* cell = w.cells + 4 * i;
    // The PCB's 4-byte form, checked to fit, then turned big-endian in place.
    if (!s.ops.addr32_put(cell, w.list[i])) s.ops.error(s.ops.context, kImsErrAddress);
    uint32_t address;
    std::memcpy(&address, cell, 4);
    rt_put_be32(cell, address);
    w.list[i] = cell;
  }
}

// Step 8: the direct call.
void direct_call(Start& s) {
  EpWork& w = s.w;
  get_state(s);
  sys(s, "NOMBP   ", {});
  std::memset(s.request + kReqProgram, ' ', kReqProgramSize);
  std::memcpy(s.request + kReqProgram, s.psb + kPsbProgram, 8);
  s.request[kReqCalledDirect] = 'Y';
  char name[9];
  c_name(s.psb + kPsbProgram, 8, name);
  if (!s.rt.getfuncaddr(0, name)) {
    set_error(s.request);
    return;
  }
  const int32_t rc = s.rt.call_list(name, static_cast<int32_t>(w.count), w.list);
  rt_put_be32(s.request + kReqReturnCode, static_cast<uint32_t>(rc));
}

// Step 9.6: the entry-point browse for DLITCBL. False when the window has stopped the run.
bool browse(Start& s) {
  EpWork& w = s.w;
  int rc = 0;
  for (int function = kInfoFirstEntry; rc == 0; function = kInfoNextEntry) {
    std::memset(w.name, ' ', sizeof w.name);
    w.name_length = sizeof w.name;
    rc = s.rt.program_info(function, &w.info, w.name, &w.name_length);
    if (rc != 0) break;
    std::replace(w.name, w.name + sizeof w.name, '\0', ' ');
    if (std::string_view(w.name, sizeof w.name) == "DLITCBL                       ") {
      std::memcpy(w.entry, "DLITCBL ", 8);
      break;
    }
  }
  if (rc != 0 && rc != kInfoNoMore) {
    info_failed(s, "FUNC=4/5  ERROR RC=", rc);
    return false;
  }
  s.rt.program_info(kInfoRestart, &w.info, w.name, &w.name_length);
  s.rt.program_info(kInfoFree, &w.info, w.name, &w.name_length);
  return true;
}

enum class Resolved { kCall, kDone, kStopped };

// Step 9: what kind of program it is. kDone when the program has been called by name already
// (its result in *rc), kStopped when the error window has ended the run.
Resolved resolve(Start& s, int32_t* rc) {
  EpWork& w = s.w;
  if (!s.rt.eloc(reinterpret_cast<const char*>(s.psb + kPsbProgram), 8)) {
    *rc = s.rt.call_name(s.ops.context, reinterpret_cast<const char*>(s.psb + kPsbProgram), 8);
    return Resolved::kDone;
  }
  w.kind = 'C';
  std::memset(w.entry, ' ', sizeof w.entry);
  if (program(s) == kDbutil) return Resolved::kCall;

  w.info = ProgramInfoParams{};
  w.info.size = sizeof w.info;
  w.info.flags = COB_PINFO_HANDLE | COB_PINFO_ATTRIBUTES;
  std::memset(w.name, ' ', sizeof w.name);
  std::memcpy(w.name, s.psb + kPsbProgram, 8);
  w.name_length = sizeof w.name;
  const int info = s.rt.program_info(kInfoFind, &w.info, w.name, &w.name_length);
  if (info != 0) {
    info_failed(s, "FUNC=1   ERROR RC=", info);
    return Resolved::kStopped;
  }
  if (w.info.attributes & kAttrOtherLanguage) {
    w.kind = 'O';
    char* space = static_cast<char*>(std::memchr(w.name, ' ', sizeof w.name));
    if (space) *space = '\0';
    int32_t pli = 0;
    if (!ims_call_optional(s.ops, s.names, kEpSitePli, {ims_ref(w.name, sizeof w.name)}, &pli) ||
        pli != 0) {
      return Resolved::kCall;
    }
    w.kind = 'P';
  }
  w.codeset = (w.info.attributes & kAttrCodeset) && w.kind != 'P' ? 1 : 0;
  sys(s, "SETAE   ", {ims_ref(&w.codeset, 1)});
  if (w.kind == 'P') return Resolved::kCall;
  return browse(s) ? Resolved::kCall : Resolved::kStopped;
}

// Step 10: the text fields of every PCB through _CODESET.
void convert_pcbs(Start& s) {
  struct Field {
    uint32_t offset, length;
  };
  static constexpr Field kTerminal[] = {{0, 8}, {10, 2}, {24, 8}, {32, 8}};
  static constexpr Field kOther[] = {{0, 8}, {8, 2}, {10, 2}, {12, 4}, {20, 8}};
  const uint32_t count = pcb_count(s.psb);
  for (uint32_t n = 1; n <= count; ++n) {
    const unsigned char type = entry_of(s.psb, n)[kEntryType];
    unsigned char* pcb = pcb_of(s, n);
    if (!pcb) continue;
    const bool terminal = type == 'I' || type == 'T';
    const Field* fields = terminal ? kTerminal : kOther;
    const size_t k = terminal ? std::size(kTerminal) : std::size(kOther);
    for (size_t f = 0; f < k; ++f) {
      const unsigned char code = 1;
      unsigned char length[4];
      rt_put_be32(length, fields[f].length);
      ims_call(s.ops, s.names, kEpSiteCodeset,
               {ims_ref(&code, 1), ims_ref(length, 4),
                ims_ref(pcb + fields[f].offset, fields[f].length)});
    }
  }
}

// Step 11: the call, with the padding entries for COBOL programs.
void call_program(Start& s) {
  EpWork& w = s.w;
  if (w.kind == 'C') {
    void* padding = s.ops.addr32_get(s.psb + kPsbPadding);
    for (uint32_t i = 0; i < kPaddingEntries; ++i) w.list[w.count++] = padding;
  }
  char name[9];
  if (std::memcmp(w.entry, "DLITCBL ", 8) == 0) {
    std::memcpy(name, "DLITCBL", 8);
  } else {
    c_name(s.psb + kPsbProgram, 8, name);
  }
  const int32_t rc = s.rt.call_list(name, static_cast<int32_t>(w.count), w.list);
  rt_put_be32(s.request + kReqReturnCode, static_cast<uint32_t>(rc));
}

int32_t call(Start& s) {
  EpWork& w = s.w;
  s.request[kReqCalledDirect] = 'N';
  rt_put_be32(s.request + kReqReturnCode, 0);
  prepare_pcbs(s);
  if (s.request[kReqHandOver] == 'Y' && program(s) != kDbutil) {
    // A hand-over without an ENT-REQUEST to fill is refused rather than written through null.
    if (!s.ent) {
      set_error(s.request);
      return 0;
    }
    hand_over(s);
    return 0;
  }
  if (!build_list(s)) {
    set_error(s.request);
    return 0;
  }
  const char cells = s.request[kReqPliCells];
  if (s.psb[kPsbLanguage] == 'P' && program(s) != kDbutil &&
      (cells == 'Y' || (cells == 'D' && s.request[kReqDirect] == 'Y'))) {
    pli_cells(s);
  }
  if (s.request[kReqDirect] == 'Y') {
    direct_call(s);
    return 0;
  }
  int32_t rc = 0;
  switch (resolve(s, &rc)) {
    case Resolved::kDone:
      return rc;
    case Resolved::kStopped:
      return 0;
    case Resolved::kCall:
      break;
  }
  if (w.codeset == 1) convert_pcbs(s);
  call_program(s);
  return 0;
}

// ---- Cancel ------------------------------------------------------------------------------------

void cancel(Start& s) {
  EpWork& w = s.w;
  const unsigned char* name = s.request + kReqProgram;
  if (std::string_view(reinterpret_cast<const char*>(name), kReqProgramSize) ==
      "ZKTRACE               ") {
    return;
  }
  get_state(s);
  if (w.state[kStateVcrun] == 'Y') {
    unsigned char* v = w.vcrun;
    const uint16_t function = 3;
    std::memcpy(v, &function, 2);
    std::memset(v + 2, 0, 4);
    std::memcpy(v + 6, name, 8);
    ims_call(s.ops, s.names, kEpSiteVcrun, {ims_ref(v, sizeof w.vcrun)});
  } else {
    char cname[kReqProgramSize + 1];
    c_name(name, kReqProgramSize, cname);
    s.rt.cancel(cname);
  }
  if (w.mapped) {
    zkpm(s, 2, 0);
    w.mapped = false;
  }
}

}  // namespace

int32_t ep_request(EpWork& w, const ImsOps& ops, const EpRuntime& rt, ImsNames& names,
                   unsigned char* request, unsigned char* ent) {
  const std::string_view function(reinterpret_cast<const char*>(request + kReqFunction), 4);
  if (function == "TEST") return 0;
  Start s{w, ops, rt, names, request, ent, nullptr, nullptr};
  if (function == "CAN ") {
    cancel(s);
    return 0;
  }
  if (function != "CALL") {
    set_error(request);
    return 0;
  }
  s.psb = static_cast<unsigned char*>(ops.addr32_get(request + kReqPsb));
  if (!s.psb) {
    set_error(request);
    return 0;
  }
  return call(s);
}
