// Segmented programs. See xesegm.h.
//
// A segment target word: bits 24-31 the segment number, bits 0-23 the target's offset from the
// program's code base. Generated code's jump to the target is a call here: the target takes the
// frame as its one argument and returns to whoever called the entry, so the entry returns what the
// target answers.
#include "rts/loader/xesegm.h"

#include <cstring>

#include "cobgen.h"
#include "rts/core/rterror.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/rtsvarea.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("xesegm");

namespace {

constexpr uint32_t kOffsetMask = 0x00FFFFFF;
constexpr uint32_t kIndependentCell = 0x80000000u;  // a perform cell of an independent segment
constexpr int kErrNoOverlay = 160;

unsigned char* work_area(const ProgramFrame* frame) {
  return static_cast<unsigned char*>(frame->work_area);
}

uint8_t& current_segment(ProgramFrame* frame) { return work_area(frame)[kWorkSegment]; }

// Calls code base + the target word's offset with the frame.
int32_t jump(ProgramFrame* frame, uint32_t target) {
  uintptr_t base;
  std::memcpy(&base, work_area(frame) + kWorkCodeBase, sizeof base);
  auto code = reinterpret_cast<int32_t (*)(ProgramFrame*)>(base + (target & kOffsetMask));
  return code(frame);
}

// Enters the segment of the target word (bits 24-30): an independent segment other than the
// current one starts afresh, so the perform cells that belong to it are cleared first.
void enter_segment(ProgramFrame* frame, uint32_t target, uint32_t* cells, int32_t count) {
  const uint8_t segment = (target >> 24) & 0x7F;
  if (segment != 0 && segment != current_segment(frame)) {
    for (int32_t i = 0; i < count; ++i) {
      if (cells[i] & kIndependentCell) cells[i] = 0;
    }
  }
  current_segment(frame) = segment;
}

}  // namespace

int32_t _zK9901(ProgramFrame* frame, uint32_t target, uint32_t* cells, int32_t count) {
  const uint8_t former = current_segment(frame);
  enter_segment(frame, target, cells, count);
  const int32_t result = jump(frame, target);
  current_segment(frame) = former;
  return result;
}

int32_t _zK9902(ProgramFrame* frame, uint32_t target, uint32_t* cells, int32_t count) {
  enter_segment(frame, target, cells, count);
  return jump(frame, target);
}

int32_t _zK9903(ProgramFrame* frame, uint32_t target) {
  current_segment(frame) = static_cast<uint8_t>(target >> 24);
  return jump(frame, target);
}

void ld_overlay_call(ThreadContext* ctx, ProgramFrame* frame, int segment) {
  if (!ctx) ctx = rt_thread_context();
  ProgramHeader* header = frame->header;
  ProgramRecord* record = header ? hdr_record(header) : nullptr;
  // Only an entry has the operation: a module's load header is a LoadedModule.
  if (!record || header->kind > 1) zKt_execerr(kErrNoOverlay);
  if (!record->load_header) zKt_rt_savarea_ldhdr_find(header);
  auto* entry = static_cast<EntryRecord*>(record->load_header);
  if (!entry || !entry->ops || !entry->ops->overlay) zKt_execerr(kErrNoOverlay);
  entry->ops->overlay(ctx, entry, header, segment);
}

void xe_segment_position(ThreadContext* ctx, bool object_code, int* segment, uint32_t* pc) {
  const ProgramFrame* frame =
      ctx && xe_call_state_usable() ? xe_call_state(ctx)->chain_head : nullptr;
  const ProgramHeader* header = frame ? frame->header : nullptr;
  if (!header) {
    *segment = 0;
    *pc = 0;
    return;
  }
  if (hdr_state(header) & kHdrExceptionByWorkArea) {
    if (!object_code) {
      *segment = 0;
      *pc = 0;
    }
    return;
  }
  const uint8_t current = frame->work_area ? work_area(frame)[kWorkSegment] : 0;
  *segment = current;
  *pc = 0;
  const ProgramRecord* record = hdr_record(header);
  if (!frame->activation || !record) return;
  uintptr_t position;
  std::memcpy(&position, static_cast<const char*>(frame->activation) + kActivationCodePosition,
              sizeof position);
  const auto base = reinterpret_cast<uintptr_t>(current == 0 ? record->code_base
                                                             : record->overlay_code_base);
  *pc = static_cast<uint32_t>(position - base);
}
