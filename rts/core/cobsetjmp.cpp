// The long jumps: cobsavenv, cobsavenv2 and coblongjmp (cobsignal.h).
//
// A saved point names the thread's context, its innermost program frame with that program's jump
// state and code position; the jump checks that all of them still hold before it unwinds the
// programs above the frame and resumes at the point.
//
// longjmp runs no destructor of the frames it leaves: no run-time frame may hold a lock or an
// object with a destructor across its call into a program, or a jump from that program would leak
// the lock. The errors are raised before anything is unwound.
#include <csetjmp>
#include <cstring>

#include "cobsignal.h"
#include "rts/core/rterror.h"
#include "rts/core/rtinit.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xeprog.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("cobsetjmp");

namespace {

void ensure_initialised() {
  if (_zKinit.load(std::memory_order_acquire) != kInitAll) rt_process_init(kInitAll);
}

// Programs that keep their exception byte in the work area have no position word.
bool has_position(const ProgramFrame* frame) {
  return frame->header && !(hdr_state(frame->header) & kHdrExceptionByWorkArea) && frame->activation;
}

uintptr_t code_position(const ProgramFrame* frame) {
  uintptr_t position;
  std::memcpy(&position, static_cast<const char*>(frame->activation) + kActivationCodePosition,
              sizeof position);
  return position;
}

bool on_chain(const ThreadCallState* cs, const ProgramFrame* frame) {
  for (const ProgramFrame* f = cs->chain_head; f; f = f->link) {
    if (f == frame) return true;
  }
  return false;
}

}  // namespace

void* cobsavenv2(void* buffer, int size) {
  ensure_initialised();
  if (!buffer || size < COB_SAVENV_SIZE) zKt_execerr(181);
  auto* save = static_cast<cob_savenv_buffer*>(buffer);
  ThreadContext* ctx = rt_thread_context();
  ProgramFrame* frame = xe_call_state(ctx)->chain_head;
  save->size = size;
  save->thread_context = ctx;
  save->frame = frame;
  save->state = 0;
  save->position = 0;
  if (frame) {
    if (frame->record) save->state = frame->record->jump_state;
    if (has_position(frame)) save->position = code_position(frame);
  }
  return &save->jump;
}

void* cobsavenv(void* buffer) { return cobsavenv2(buffer, COB_SAVENV_SIZE); }

void coblongjmp(void* buffer) {
  ensure_initialised();
  auto* save = static_cast<cob_savenv_buffer*>(buffer);
  if (!save || save->size < COB_SAVENV_SIZE) zKt_execerr(181);
  ThreadContext* ctx = rt_thread_context();
  if (save->thread_context != ctx) zKt_execerr(127);
  auto* frame = static_cast<ProgramFrame*>(save->frame);
  if (frame) {
    if (!on_chain(xe_call_state(ctx), frame)) zKt_execerr(122);
    if (has_position(frame) && code_position(frame) != save->position) zKt_execerr(122);
    if (frame->record) frame->record->jump_state = static_cast<uint8_t>(save->state);
  }
  xe_prog_unwind(ctx, frame);
  longjmp(save->jump, 1);
}
