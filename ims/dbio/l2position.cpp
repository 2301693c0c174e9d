// A PCB's position (its key table and level stack in PCB-STATE) saved into its own save area or
// a separate position copy and restored from there; the key path of a saved position; and the
// test whether a name and key are held in a saved stack.
//
// A position copy's address comes from the caller, so it is used only when it lies in live low
// storage long enough for the PCB's key table and stack; any other non-zero address is refused
// with "4100" before anything is read or written. A restored stack, or one the database position
// module wrote, is checked before the reads index with it: more than 15 entries, or an entry in
// use naming a segment past the PCB's, answers "4103" with the stack emptied.
#include "ims/common/imscommon.h"
#include "ims/dbio/l2request.h"

namespace l2 {

namespace {

struct Lengths {
  uint32_t profile, child_list, key_table, stack;
};

Lengths lengths(const unsigned char* e) {
  return {get16(e + kPcbProfileLen), get16(e + kPcbChildLen), get16(e + kPcbKeyLen),
          get16(e + kPcbStackLen)};
}

bool zero_field(const unsigned char* field) {
  return field[0] == 0 && field[1] == 0 && field[2] == 0 && field[3] == 0;
}

}  // namespace

// The position part of PCB table entry e's save area (its key table, then its stack); null when
// the PCB has none.
unsigned char* Request::saved_position(const unsigned char* e) const {
  auto* area = static_cast<unsigned char*>(ops_.addr32_get(e + kPcbSaveArea));
  if (!area) return nullptr;
  const Lengths n = lengths(e);
  return area + n.profile + n.child_list;
}

// The request's position copy for the PCB of table entry e: *copy null for a zero field, else
// the copy. False, with "4100", for an address that is not live low storage holding the PCB's
// key table and stack.
bool Request::position_copy(const unsigned char* e, unsigned char** copy) {
  const unsigned char* field = it_.request + kReqCopyPointer;
  *copy = nullptr;
  if (zero_field(field)) return true;
  auto* p = static_cast<unsigned char*>(ops_.addr32_get(field));
  const Lengths n = lengths(e);
  if (!p || !ops_.low_owns(p, n.key_table + n.stack)) {
    set_return("4100");
    return false;
  }
  *copy = p;
  return true;
}

// Whether PCB-STATE's stack can be indexed with: count and current entry within the 15 entries,
// every entry in use naming one of the PCB's segments.
bool Request::stack_valid() const {
  const int count = stack_count();
  if (count > kMaxStack || stack_current() > kMaxStack) return false;
  for (int i = 1; i <= count; ++i) {
    if (rt_get_be16(stack_entry(i) + kLsSegNumber) > segment_count()) return false;
  }
  return true;
}

void Request::empty_stack() { std::memset(state() + kStStack, 0, kStackSize); }

// Whether a segment's stack depth from the profile names one of the 15 entries. The profile is
// PCB-STATE's, which the database position module may have written: "4103" and the stack
// emptied otherwise.
bool Request::depth_valid(int depth) {
  if (depth <= kMaxStack) return true;
  set_return("4103");
  empty_stack();
  return false;
}

// RESTORE-POSITION: PCB-STATE's key table and stack from the save area (mode "D") or the
// position copy, cleared when there is neither. False when the function must stop: a refused
// copy ("4100", nothing changed) or a restored stack that cannot be used ("4103", emptied).
bool Request::restore_position() {
  const unsigned char* e = pcb_entry(get16(work_ + kWorkCurrentPcb));
  const unsigned char* from = saved_position(e);
  if (from && it_.request[kReqSaveMode] != 'D') {
    unsigned char* copy;
    if (!position_copy(e, &copy)) return false;
    from = copy;
  }
  std::memset(state() + kStKeys, 0, kKeyTableSize);
  empty_stack();
  if (!from) return true;
  const Lengths n = lengths(e);
  std::memcpy(state() + kStKeys, from, n.key_table);
  if (n.stack > 0) std::memcpy(state() + kStStack, from + n.key_table, n.stack);
  if (stack_valid()) return true;
  set_return("4103");
  empty_stack();
  return false;
}

// SAVE-POSITION: PCB-STATE's key table and stack into the save area (mode "D"), the request's
// position copy, or a new copy from the storage module whose address goes into the request. A
// PCB without a save area saves nothing. False with "4100" for a refused copy or a get that
// returns no area (nothing copied, the pointer left null).
bool Request::save_position() {
  const unsigned char* e = pcb_entry(get16(work_ + kWorkCurrentPcb));
  unsigned char* to = saved_position(e);
  if (!to) return true;
  const Lengths n = lengths(e);
  const char mode = static_cast<char>(it_.request[kReqSaveMode]);
  if (mode != 'D' && !position_copy(e, &to)) return false;
  if (mode != 'D' && !to) {
    const uint32_t length = mode == 'G' ? kFullPositionCopy : n.key_table + n.stack;
    vpm_request(mode == 'P' ? kVpmGetInClass : kVpmGet, nullptr);
    std::memcpy(vpm() + kVpmLength, &length, 4);
    call(kL2SiteVpm, {ims_ref(vpm(), kVpmSize)});
    to = static_cast<unsigned char*>(ops_.addr32_get(vpm() + kVpmArea));
    if (!to) {
      set_return("4100");
      return false;
    }
    if (!ops_.addr32_put(it_.request + kReqCopyPointer, to)) ops_.error(ops_.context, kImsErrAddress);
  }
  std::memcpy(to, state() + kStKeys, n.key_table);
  if (n.stack > 0) std::memcpy(to + n.key_table, state() + kStStack, n.stack);
  return true;
}

// GETLKEY: the saved key table into the feedback area; for a PCB without a save area, level 3's
// key path of the current position ("PLKEY").
void Request::get_saved_key_path() {
  const unsigned char* e = pcb_entry(get16(work_ + kWorkCurrentPcb));
  const unsigned char* from = saved_position(e);
  if (!from) {
    std::memset(it_.feedback + kFbKeys, 0, kKeyTableSize);
    set_function("PLKEY");
    unsigned char plkey_switch = 0;
    call(kL2SiteL3p, {ims_ref(it_.request, kRequestSize), ims_ref(&plkey_switch, 1),
                      ims_ref(it_.feedback, kFeedbackSize), ims_ref(it_.io + 2, kSegmentImage),
                      ims_ref(it_.position, kPositionSize), ims_ref(it_.senseg, kSensegSize)});
    set_function("GETLKEY");
    return;
  }
  if (it_.request[kReqSaveMode] != 'D') {
    unsigned char* copy;
    if (!position_copy(e, &copy)) return;
    from = copy;  // null: the key table stays cleared
  }
  std::memset(it_.feedback + kFbKeys, 0, kKeyTableSize);
  if (from) std::memcpy(it_.feedback + kFbKeys, from, get16(e + kPcbKeyLen));
}

// TESTPOS: "0001" when the request's target name and key (its key length's bytes of the I/O
// area) are a name-and-key pair of an entry in use of the PCB's saved stack, else "0000"; run
// before any PCB switch, so PCB-STATE is not touched. "4100" for a PCB number outside the
// table, a key longer than the work fields or a refused copy; "4103" for a saved count past 15
// or past the entries the saved stack holds.
void Request::test_position() {
  if (!pcb_valid()) {
    set_return("4100");
    return;
  }
  const unsigned char* e = pcb_entry(request_pcb());
  const Lengths n = lengths(e);
  const unsigned char* saved = saved_position(e);
  if (!saved || n.stack == 0) return;
  const uint32_t key_length = get16(it_.request + kReqKeyLength);
  if (key_length > kTestKeyMax) {
    set_return("4100");
    return;
  }
  unsigned char* key = work_ + kWorkTestKey;
  unsigned char* compare = work_ + kWorkTestCompareKey;
  std::memset(key, 0, 2 * kTestKeyMax);
  std::memcpy(key, it_.io, key_length);
  if (it_.request[kReqSaveMode] != 'D') {
    unsigned char* copy;
    if (!position_copy(e, &copy)) return;
    if (!copy) return;
    saved = copy;
  }
  const unsigned char* stack = saved + n.key_table;
  const int count = get16(stack);
  set_current_entry(count);
  if (count > kMaxStack || static_cast<uint32_t>(count) > (n.stack - 4) / kStackEntry) {
    set_return("4103");
    return;
  }
  unsigned char* name = work_ + kWorkTestCompareName;
  for (int i = 1; i <= count; ++i) {
    const unsigned char* entry = stack + 4 + static_cast<uint32_t>(i - 1) * kStackEntry;
    const struct {
      uint32_t name, key;
    } pairs[] = {{kLsSourceName, kLsSourceSegment}, {kLsPartnerName, kLsPartnerSegment}};
    for (const auto& pair : pairs) {
      std::memcpy(name, entry + pair.name, 8);
      std::memcpy(compare, entry + pair.key, key_length);
      if (std::memcmp(name, it_.request + kReqTarget, 8) == 0 &&
          std::memcmp(compare, key, kTestKeyMax) == 0) {
        set_return("0001");
        return;
      }
    }
  }
}

}  // namespace l2
