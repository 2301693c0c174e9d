// The level-2 layer's entry: the caller's blocks, the trace around each call and the dispatch
// of the function code; the PCB state table with its save areas, and the database position
// module.
#include "ims/dbio/l2core.h"

#include "ims/dbio/l2request.h"

ImsNames l2_names() { return ImsNames{"DBX42VPM", "ZKIMSUTR", "DBX42L3P", "DBX42L3S", "DBX42DBP"}; }

int32_t l2_request(const ImsOps& ops, ImsNames& names, const L2Items& items) {
  return l2::Request(ops, names, items).run();
}

namespace l2 {

namespace {

constexpr uint8_t kTraceModule = 0x40;
constexpr char kOwner[4] = {'L', '2', ' ', ' '};

}  // namespace

int32_t Request::call(int site, std::initializer_list<ImsArg> args) {
  rc_ = ims_call(ops_, names_, site, args);
  return rc_;
}

// The caller's block whose 4-byte cell is anchor, allocated and cleared when the cell is null;
// null when the manager leaves the cell null.
unsigned char* Request::block(unsigned char* anchor, uint32_t size, uint16_t id) {
  if (auto* kept = static_cast<unsigned char*>(ops_.addr32_get(anchor))) return kept;
  unsigned char* size_cell = blocks_.geti + imscb::kGetiSizeCell;
  std::memcpy(size_cell, &size, 4);
  call(kImsSiteAlloc, {ims_ref(anchor, 4), ims_ref(size_cell, 4), ims_value(id)});
  auto* made = static_cast<unsigned char*>(ops_.addr32_get(anchor));
  if (made) std::memset(made, 0, size);
  return made;
}

int32_t Request::run() {
  ImsNames& names = names_;
  blocks_ = ims_blocks(ops_, names);
  rc_ = 0;  // ZKIMSCB_GETI's answer
  const ImsTrace trace(ops_, blocks_, kTraceModule);
  rc_ = trace.before(rc_);
  call_area_ = block(blocks_.work + kAnchorCallArea, kCallSize, kCallId);
  if (call_area_) work_ = block(blocks_.geti + kAnchorWork, kWorkSize, kWorkId);
  if (it_.request) {
    if (!call_area_ || !work_ || !it_.io || !it_.feedback || !it_.level3 || !it_.position ||
        !it_.senseg) {
      set_return("4100");
    } else {
      dispatch();
    }
  }
  return trace.after(rc_);
}

void Request::dispatch() {
  set_return("0000");
  if (function_is("FREELPOS")) {
    free_position_copy();
  } else if (function_is("TESTPOS")) {
    test_position();
  } else if (function_is("SYNCPT")) {
    put16(state() + kStStackCount, 0);
    put16(state() + kStStackCurrent, 0);
    sync_point_reset();
  } else if (function_is("TERMPSB")) {
    terminate_psb();
  } else if (function_is("VERPCB")) {
    if (!switch_pcb(true)) return;
    if (it_.state_pointer && !ops_.addr32_put(it_.state_pointer, state())) {
      ops_.error(ops_.context, kImsErrAddress);
    }
  } else if (function_is("CLEARDBP") || function_is("TERMDBP")) {
    call_db_position_module();
  } else {
    // A PCB number outside the table goes to the switch too, which refuses it, also while no
    // PCB is current (0).
    if ((request_pcb() != get16(work_ + kWorkCurrentPcb) || !pcb_valid()) && !switch_pcb(false)) {
      return;
    }
    unsigned char* digit = it_.request + kReqLevelDigit;
    unsigned char* target = it_.position + kPosCurrentTarget;
    call_area_[kCallSavedDigit] = *digit;
    *digit = '2';
    std::memcpy(call_area_ + kCallSavedTarget, target, 8);
    if (blocks_.region[kRegionTraceLevel] > '1') trace_line();
    route();
    std::memcpy(target, call_area_ + kCallSavedTarget, 8);
    *digit = call_area_[kCallSavedDigit];
  }
}

// The functions that work on the current PCB's position, first match wins.
void Request::route() {
  if (function_is("SETLPOS")) {
    save_position();
  } else if (function_is("READNEXT")) {
    read_next();
  } else if (function_is("FLUSHCHL") || function_is("FLUSHLIK")) {
    flush();
  } else if (function_is("GETLKEY")) {
    get_saved_key_path();
  } else if (function_is("READDIRL")) {
    if (restore_position()) read_two_names();
  } else if (function_is("READSEGL")) {
    if (restore_position()) read_segment();
  } else if (function_is("READDIR") || function_is("READDI=>")) {
    read_direct();
  } else if (function_is("ISRT") || function_is("REPLCHK") || function_is("REPLCHKD") ||
             function_is("DLETCHK") || function_is("DLETCHKD")) {
    update();
  } else if (function_is("READGTP")) {
    read_by_root(false);
  } else if (function_is("GETLR") || function_is("GETPROOT")) {
    read_by_root(true);
  } else if (function_is("READDNPC")) {
    if (restore_position()) read_dependent_of_parent();
  } else if (function_is("PUTDBP")) {
    it_.request[kReqSaveMode] = 'D';
    if (restore_position()) call_db_position_module();
  } else if (function_is("GETDBP")) {
    call_db_position_module();
    it_.request[kReqSaveMode] = 'D';
    if (stack_valid()) {
      save_position();
    } else {
      set_return("4103");
      empty_stack();
    }
  } else {
    set_return("4100");
  }
}

// One line of the IMS trace: the module's name and the function code.
void Request::trace_line() {
  unsigned char* header = blocks_.work + kUtrHeader;
  unsigned char* text = blocks_.work + kUtrText;
  put16(header + 2, 1);
  const uint32_t length = 12;
  std::memcpy(header + 4, &length, 4);
  put16(header + 10, 0);
  std::memcpy(header + 12, "DBX42L2         ", 16);
  std::memcpy(text, it_.request + kReqFunction, 8);
  std::memset(text + 8, ' ', 72);
  call(kL2SiteUtr, {ims_ref(header, 28), ims_ref(text, 80)});
}

// --- The PCB state table ------------------------------------------------------------------------

bool Request::pcb_valid() const {
  const int pcb = request_pcb();
  return pcb >= 1 && pcb <= kMaxPcb;
}

void Request::vpm_request(uint16_t function, const void* area) {
  unsigned char* v = vpm();
  put16(v + kVpmFunction, function);
  if (function == kVpmGetInClass || function == kVpmFreeClass) put16(v + kVpmClass, kVpmClassL2);
  std::memset(v + kVpmArea, 0, 4);
  if (area && !ops_.addr32_put(v + kVpmArea, area)) ops_.error(ops_.context, kImsErrAddress);
  std::memcpy(v + kVpmOwner, kOwner, 4);
}

// Makes the request's PCB current: its state copied back from its save area, or built from
// SENSEG-TABLE (and, but for VERPCB, kept in a new save area). False, with "4100" and nothing
// changed, for a PCB number outside the table or a SENSEG-TABLE the profile cannot be built from.
bool Request::switch_pcb(bool verpcb) {
  if (!pcb_valid()) {
    set_return("4100");
    return false;
  }
  const int pcb = request_pcb();
  unsigned char* e = pcb_entry(pcb);
  void* saved = ops_.addr32_get(e + kPcbSaveArea);
  const bool build = !saved && get16(e + kPcbProfileLen) == 0;
  if (build && !senseg_valid(it_.senseg)) {
    set_return("4100");
    return false;
  }
  std::memset(state(), 0, kStateSize);
  put16(work_ + kWorkCurrentPcb, static_cast<uint16_t>(pcb));
  if (saved) {
    const unsigned char* from = static_cast<const unsigned char*>(saved);
    const struct {
      uint32_t field, to;
    } pieces[] = {{kPcbProfileLen, kStProfile},
                  {kPcbChildLen, kStChildList},
                  {kPcbKeyLen, kStKeys},
                  {kPcbStackLen, kStStack}};
    for (const auto& piece : pieces) {
      const uint16_t n = get16(e + piece.field);
      std::memcpy(state() + piece.to, from, n);
      from += n;
    }
    return true;
  }
  if (!build) return true;  // storage was not obtained: the state stays empty

  put16(e + kPcbProfileLen, 1);
  bool encoded_any = false;
  const ProfileTotals t =
      build_profile(it_.senseg, present(it_.position + kPosAltTarget), state(), &encoded_any);
  if (encoded_any || get16(it_.senseg + kSegCount) > 1) rc_ = 0;  // the bytewise AND and OR
  if (verpcb) {
    put16(e + kPcbProfileLen, 0);
    return true;
  }
  const uint16_t lengths[] = {
      static_cast<uint16_t>(kProfileEntry * get16(it_.senseg + kSegCount)),
      static_cast<uint16_t>(t.child_list), static_cast<uint16_t>(kKeyEntry * t.deepest_level),
      static_cast<uint16_t>(t.greatest_depth > 0 ? kStackEntry * t.greatest_depth + 4 : 0)};
  const uint32_t total = uint32_t{lengths[0]} + lengths[1] + lengths[2] + lengths[3];
  vpm_request(kVpmGetInClass, nullptr);
  std::memcpy(vpm() + kVpmLength, &total, 4);
  call(kL2SiteVpm, {ims_ref(vpm(), kVpmSize)});
  auto* area = static_cast<unsigned char*>(ops_.addr32_get(vpm() + kVpmArea));
  if (!area) {
    // No storage: the entry stays empty, so the next switch to this PCB builds again.
    std::memset(e, 0, kPcbEntry);
    return true;
  }
  std::memcpy(e + kPcbSaveArea, vpm() + kVpmArea, 4);
  put16(e + kPcbProfileLen, lengths[0]);
  put16(e + kPcbChildLen, lengths[1]);
  put16(e + kPcbKeyLen, lengths[2]);
  put16(e + kPcbStackLen, lengths[3]);
  std::memcpy(area, state() + kStProfile, lengths[0]);
  std::memcpy(area + lengths[0], state() + kStChildList, lengths[1]);
  std::memset(area + lengths[0] + lengths[1], 0, uint32_t{lengths[2]} + lengths[3]);
  return true;
}

// Empties the saved level stack of every save area: its count and current entry go to zero.
void Request::sync_point_reset() {
  for (int pcb = 1; pcb <= kMaxPcb; ++pcb) {
    const unsigned char* e = pcb_entry(pcb);
    auto* area = static_cast<unsigned char*>(ops_.addr32_get(e + kPcbSaveArea));
    if (!area || get16(e + kPcbStackLen) == 0) continue;
    const uint32_t at = uint32_t{get16(e + kPcbProfileLen)} + get16(e + kPcbChildLen) +
                        get16(e + kPcbKeyLen);
    std::memset(area + at, 0, 4);
  }
}

void Request::free_position_copy() {
  unsigned char* pointer = it_.request + kReqCopyPointer;
  void* copy = ops_.addr32_get(pointer);
  if (!copy || it_.request[kReqSaveMode] == 'P') return;
  vpm_request(kVpmFree, copy);
  call(kL2SiteVpm, {ims_ref(vpm(), kVpmSize)});
  std::memset(pointer, 0, 4);
}

// Frees every save area and position copy of class 3 and forgets every PCB's state.
void Request::terminate_psb() {
  vpm_request(kVpmFreeClass, nullptr);
  call(kL2SiteVpm, {ims_ref(vpm(), kVpmSize)});
  put16(work_ + kWorkCurrentPcb, 0);
  std::memset(work_ + kWorkPcbTable, 0, kPcbTableBytes);
}

void Request::call_db_position_module() {
  std::memcpy(it_.io, it_.request + kReqFunction, 8);
  it_.io[8] = '2';
  call(kL2SiteDbp, {ims_ref(it_.io, kIoSize), ims_ref(it_.level3, kLevel3Size),
                    ims_ref(it_.position, kPositionSize), ims_ref(it_.senseg, kSensegSize),
                    ims_ref(state(), kStateSize)});
}

}  // namespace l2
