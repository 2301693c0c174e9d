// The logical read-next: the next segment of the PCB's view in hierarchic order, across the
// alternate access path and related targets. The level stack keeps one entry per segment on the
// path whose children are visited one child type at a time; each pass of the driver advances
// the top entry (next child, its pending action, reading under it, or popping it) until the
// bookkeeping reports a segment found, level 3 answers anything but "0000", or ten passes made
// no level-3 request ("4102").
//
// Bound on answers that do not move the walk. Without a segment found the level stack only
// shrinks or moves on (cursors advance, states go from "F" to "N" to "Y", entries are popped), so
// the walk can only go round for ever where a "READNEXT" answered "0000" leaves the stack as it
// was: a segment the bookkeeping does not place (then flushed with its likes under an entry, or
// read past through the alternate target), or no segment at all with an empty stack. Such a read
// moves the walk only when it names a segment (a number above 0 and a level of 1 to 15) other
// than the one the read before it named; level 3 has then moved. More than ten reads in a row
// that do not move it end the request with "4101", the status of an inconsistent level-3 answer.
// A sound level 3 never names a segment again after it was flushed or read past.
#include "ims/common/imscommon.h"
#include "ims/dbio/l2request.h"

namespace l2 {

namespace {

constexpr int kMaxPasses = 10;

void put_level(unsigned char* at, int level) {
  at[0] = static_cast<unsigned char>('0' + level / 10 % 10);
  at[1] = static_cast<unsigned char>('0' + level % 10);
}

}  // namespace

void Request::read_next() {
  found_ = false;
  pass_counter_ = 0;
  stalls_ = 0;
  have_last_answer_ = false;
  for (;;) {
    read_pass_ = stalled_ = false;
    if (++pass_counter_ > kMaxPasses) {
      set_return("4102");
      return;
    }
    const int count = stack_count();
    set_stack(count, count);
    set_current_entry(count);
    if (count == 0) {
      if (present(alternate())) {
        start_from_alternate();
      } else {
        read_under_entry();
      }
    } else {
      unsigned char* e = current_stack_entry();
      if (e[kLsState] == 'Y' || e[kLsState] == 'F') {
        advance_child();
      } else if (e[kLsPending] > ' ') {
        perform_pending_action();
      } else if (e[kLsBaseLevel] > 0) {
        read_under_entry();
      } else {
        e[kLsState] = 'Y';
      }
    }
    if (found_ || !return_is("0000")) return;
    // A pass that changed the stack starts afresh: the next read may name any segment again.
    if (!read_pass_) have_last_answer_ = false;
    stalls_ = stalled_ ? stalls_ + 1 : 0;
    if (stalls_ > kMaxPasses) {
      set_return("4101");
      return;
    }
  }
}

// The segment a "READNEXT" answer names, as level 3 gave it (segment code, level, key path and
// data), reduced to a 64-bit FNV-1a hash; valid when it names one (a code above 0, a level of 1
// to 15).
Request::ReadAnswer Request::read_answer() const {
  const unsigned char* fb = it_.feedback;
  uint64_t h = 0xcbf29ce484222325ULL;
  const auto add = [&h](const unsigned char* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
  };
  add(fb + kFbSegNumber, 2);
  add(fb + kFbLevel, 2);
  add(fb + kFbKeys, kKeyTableSize);
  add(fb + kFbData, kSegmentImage);
  return {h, rt_get_be16(fb + kFbSegNumber) > 0 && level_valid(fb + kFbLevel)};
}

// Notes a pass whose "READNEXT" left the stack as it was, the walk standing unless the read
// named a segment other than the last one.
void Request::note_still_read(const ReadAnswer& answer) {
  read_pass_ = true;
  stalled_ = !answer.names_segment || (have_last_answer_ && answer.hash == last_answer_);
  last_answer_ = answer.hash;
  have_last_answer_ = true;
}

// An empty stack on a PCB with an alternate access path: the next root through the alternate
// target.
void Request::start_from_alternate() {
  std::memcpy(call_target_, alternate(), 8);
  set_current_target(call_target_);
  set_function("READNEXT");
  call_level3();
  if (!return_is("0000")) return;
  const ReadAnswer answer = read_answer();
  set_stack(stack_count(), 1);
  stack_entry(1)[kLsChildCursor] = profile(1)[kPrChildNumber];
  after_level3();
  if (!found_) note_still_read(answer);
}

// Reaches the current child of the current entry as its pending action says, then clears it.
void Request::perform_pending_action() {
  unsigned char* e = current_stack_entry();
  unsigned char* io = it_.io;
  const unsigned char action = e[kLsPending];
  if (action == 'N') {
    // A child in the source segment's own target: read below the source.
    std::memcpy(e + kLsCurrentName, e + kLsSourceName, 8);
    std::memcpy(call_target_, e + kLsSourceName, 8);
    set_current_target(call_target_);
    e[kLsBaseLevel] = static_cast<unsigned char>(digits(e + kLsSourceLevel));
    std::memcpy(io + kIoImage, e + kLsSourceSegment, kSegmentImage);
    plkey(io + kIoImage, true);
    std::memcpy(io, work_ + kWorkPlkeyAnswer, kIoSize);
    const int s = child_segment(e[kLsChildCursor]);
    if (!s) return;
    std::memcpy(it_.request + kReqSegCode, seg(s) + kSegCode, 2);
    set_function("READDNSC");
    call_level3();
    set_function("READNEXT");
    if (std::memcmp(e + kLsSourceLevel, it_.feedback + kFbL3Level, 2) >= 0) set_return("0010");
    if (return_is("0010") || return_is("0023")) {
      set_return("0000");
      e[kLsBaseLevel] = 0;
    } else {
      after_level3();
    }
  } else if (action == 'P' || action == 'L') {
    // A child reached from its parent's side: the source's, or the related segment's.
    const bool source = action == 'P';
    std::memcpy(call_target_, e + (source ? kLsSourceName : kLsPartnerName), 8);
    std::memcpy(io + kIoImage, e + (source ? kLsSourceSegment : kLsPartnerSegment),
                kSegmentImage);
    int level = digits(e + (source ? kLsSourceLevel : kLsPartnerLevel)) - 1;
    if (level < 0) level = -level;  // an unsigned field keeps the magnitude
    std::memcpy(e + kLsCurrentName, call_target_, 8);
    set_current_target(call_target_);
    e[kLsBaseLevel] = static_cast<unsigned char>(level);
    put_level(io + kIoLevel, level % 100);
    set_function("READDIRP");
    call_level3();
    set_function("READNEXT");
    after_level3();
    if (switches_.on[kNoDependents]) e[kLsBaseLevel] = 0;
  } else if (action == 'C') {
    // A child read directly on the related side.
    std::memcpy(call_target_, e + kLsPartnerName, 8);
    std::memcpy(e + kLsCurrentName, call_target_, 8);
    set_current_target(call_target_);
    std::memcpy(io + kIoImage, e + kLsPartnerSegment, kSegmentImage);
    std::memcpy(io + kIoLevel, e + kLsPartnerLevel, 2);
    e[kLsBaseLevel] = static_cast<unsigned char>(digits(e + kLsPartnerLevel));
    set_function("READDIRP");
    call_level3();
    if (return_is("0023")) {
      set_return("0000");
      e[kLsState] = 'Y';
    }
    set_function("READNEXT");
  } else if (action == 'V') {
    // A child reached from the source segment through its logical parent; sequential reads
    // then go on in the related target.
    std::memcpy(e + kLsCurrentName, e + kLsPartnerName, 8);
    std::memcpy(call_target_, e + kLsSourceName, 8);
    set_current_target(call_target_);
    std::memcpy(io + kIoImage, e + kLsSourceSegment, kSegmentImage);
    std::memcpy(io + kIoLevel, e + kLsSourceLevel, 2);
    set_function("READLCPR");
    call_level3();
    if (return_is("0023")) {
      set_return("0000");
      e[kLsState] = 'Y';
    }
    e[kLsBaseLevel] = static_cast<unsigned char>(digits(e + kLsPartnerLevel) + 1);
    set_function("READNEXT");
  }
  e[kLsPending] = ' ';
}

// Reads on under the current entry (or from the start of the first target with an empty
// stack); a segment not below the entry's base level ends the entry's current child.
void Request::read_under_entry() {
  const int current = current_entry();
  int base = 0;
  if (current > 0) {
    const unsigned char* e = current_stack_entry();
    std::memcpy(call_target_, e + kLsCurrentName, 8);
    base = e[kLsBaseLevel];
  } else {
    std::memcpy(call_target_, seg(1) + kSegTarget, 8);
  }
  set_current_target(call_target_);
  set_function("READNEXT");
  call_level3();
  const ReadAnswer answer = read_answer();
  if (return_is("0000") && base < digits(it_.feedback + kFbLevel)) {
    after_level3();
    if (!found_ && return_is("0000")) {
      set_function("FLUSHLIK");
      call_level3();
      set_function("READNEXT");
      note_still_read(answer);
    }
    return;
  }
  if (stack_current() > 0) {
    set_return("0000");
    current_stack_entry()[kLsState] = 'Y';
  } else if (return_is("0000")) {
    note_still_read(answer);  // nothing below level 0: no segment
  }
}

// Moves the current entry to its first or next child and chooses how that child is reached;
// past the last child the entry is popped.
void Request::advance_child() {
  unsigned char* e = current_stack_entry();
  const int s = rt_get_be16(e + kLsSegNumber);
  switches_ = decode_flags(rt_get_be16(profile(s) + kPrFlags));
  rc_ = 0;  // the bytewise AND of the decoding
  if (e[kLsState] == 'F') {
    e[kLsChildCursor] = profile(s)[kPrListStart];
  } else if (e[kLsChildCursor] > 0) {
    const int cursor = e[kLsChildCursor] + 1;
    const int end = profile(s)[kPrListStart] + profile(s)[kPrChildCount];
    e[kLsChildCursor] = static_cast<unsigned char>(end <= cursor ? 0 : cursor);
  }
  e[kLsState] = 'N';
  if (e[kLsChildCursor] == 0) {
    pop_level_stack();
    return;
  }
  const int c = child_segment(e[kLsChildCursor]);
  if (!c) return;
  const Switches parent = switches_;
  switches_ = decode_flags(rt_get_be16(profile(c) + kPrFlags));
  unsigned char action = 'N';
  if (parent.on[kHasRelatedSegment]) {
    if (switches_.on[kUpContinued]) {
      action = 'P';
    } else if (switches_.on[kUpFromRelated]) {
      action = 'L';
    } else if (switches_.on[kUnderRelatedSegment]) {
      action = 'C';
    } else if (switches_.on[kRelatedLevelMatch]) {
      action = 'V';
    }
  } else if (switches_.on[kUpFromAlternate] || switches_.on[kUpContinued]) {
    action = 'P';
  }
  e[kLsPending] = action;
}

// Removes the current entry, whose children are all visited, and puts level 3 back on its
// source segment; an entry 1 entered through the alternate target only empties the stack.
void Request::pop_level_stack() {
  unsigned char* e = current_stack_entry();
  if (current_entry() == 1 && switches_.on[kEnteredByAlternate]) {
    set_stack(0, stack_current());
    return;
  }
  std::memcpy(call_target_, e + kLsSourceName, 8);
  set_current_target(call_target_);
  unsigned char saved_function[8];
  std::memcpy(saved_function, it_.request + kReqFunction, 8);
  set_function("READDIRP");
  std::memcpy(it_.io + kIoImage, e + kLsSourceSegment, kSegmentImage);
  std::memcpy(it_.io + kIoLevel, e + kLsSourceLevel, 2);
  std::memset(e, 0, kStackEntry);
  const int count = stack_count() - 1;
  set_stack(count, count);
  call_level3();
  if (return_is("0000")) {
    set_function("FLUSHCHL");
    call_level3();
    if (return_is("1001")) set_return("0000");
  } else if (return_is("0023")) {
    // The source segment is gone: read on from its parent's position by its key path.
    plkey(it_.io + kIoImage, true);
    std::memcpy(it_.io, work_ + kWorkPlkeyAnswer, kIoSize);
    set_function("READDNPC");
    call_level3();
    set_function("READNEXT");
    after_level3();
  }
  std::memcpy(it_.request + kReqFunction, saved_function, 8);
}

// The sensitive segment at child-list position p. 0, with "4103" and the stack emptied, when
// the position or the segment it names lies outside the PCB's (a restored or written stack
// taken on trust).
int Request::child_segment(int p) {
  const int c = p >= 1 && p <= static_cast<int>(kChildListSize) ? state()[kStChildList + p - 1] : 0;
  if (c >= 1 && c <= segment_count()) return c;
  set_return("4103");
  empty_stack();
  return 0;
}

}  // namespace l2
