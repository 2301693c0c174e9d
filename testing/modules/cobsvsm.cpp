// cobsvsm: the fake server-support module. See cobsvsm_fake.h.
#include <array>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "cobkit.h"
#include "cobsvsm_fake.h"
#include "modglue/modglue.h"
#include "rts/loader/svarea.h"

ZK_KIT_MODULE();

extern "C" {
void* mm_alloc(size_t size, void* owner, void* destructor, int zero, uint16_t tag);
void sv_event_fire(ThreadContext* ctx, int list, void* argument);
}
ZK_BIND_STUB(mm_alloc);
ZK_BIND_STUB(sv_event_fire);
ZK_BIND_STUB(sv_run_unit_block_free);

namespace {

SvsmControl g_control{};
SvThreadArea* g_error_area = nullptr;

// The count goes on rising after the array is full, so call_count can exceed the number of calls
// stored. args must have room for the whole list; slot_proc passes eight words.
void record(int slot, std::initializer_list<intptr_t> args) {
  int at = g_control.call_count++;
  if (at >= kSvsmMaxCalls) return;
  SvsmCall& c = g_control.calls[at];
  c.slot = slot;
  int i = 0;
  for (intptr_t a : args) c.args[i++] = a;
}

// Slot n: records its argument words and answers kSvsmAnswerBase + n (14 and 16: the control
// block's answers). Eight words cover the register arguments and the first stack ones.
template <int N>
intptr_t slot_proc(intptr_t a0, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5,
                   intptr_t a6, intptr_t a7) {
  record(N, {a0, a1, a2, a3, a4, a5, a6, a7});
  if (N == 14) return g_control.exit_check_answer;
  if (N == 16) return g_control.keep_data_answer;
  return kSvsmAnswerBase + N;
}

// Makes one slot_proc instantiation per index, so the function at element n knows its own slot
// number: element 5 records slot 5 and answers kSvsmAnswerBase + 5.
template <size_t... N>
constexpr std::array<void*, sizeof...(N)> make_slots(std::index_sequence<N...>) {
  return {reinterpret_cast<void*>(&slot_proc<static_cast<int>(N)>)...};
}
std::array<void*, kSvsmSlots> g_table = make_slots(std::make_index_sequence<kSvsmSlots>());

// Records an error only while there is room and svsm_handle_errors has set the area. The text is
// copied, so the record does not depend on the area's pointer later.
int error_callback(ThreadContext*, int phase, SvErrorUnwind) {
  if (g_control.error_count < kSvsmMaxErrors && g_error_area) {
    SvsmError& e = g_control.errors[g_control.error_count++];
    e.phase = phase;
    e.number = g_error_area->error_number;
    e.has_text = g_error_area->error_text != nullptr;
    if (e.has_text) {
      std::strncpy(e.text, g_error_area->error_text, sizeof e.text - 1);
      // strncpy writes no terminator when the text fills the space.
      e.text[sizeof e.text - 1] = '\0';
    }
  }
  // Phases 1 to 3 take their answer from the control block, any other gets 1; the test also bounds
  // the index.
  return phase >= 1 && phase <= 3 ? g_control.error_answers[phase] : 1;
}

}  // namespace

ZK_KIT_ENTRY void** zKt_sv_get_funcs() {
  ++g_control.get_funcs_calls;
  // The call is counted even when no table is given.
  return g_control.no_table ? nullptr : g_table.data();
}

ZK_KIT_ENTRY SvsmControl* svsm_control() { return &g_control; }

ZK_KIT_ENTRY SvRunUnitBlock* svsm_run_unit_begin(ThreadContext* ctx, SvThreadArea* area) {
  auto* block = static_cast<SvRunUnitBlock*>(mm_alloc(sizeof(SvRunUnitBlock), nullptr, nullptr, 1, 0));
  if (!block) return nullptr;
  // The area is set up before event 1 fires, so a handler can already find the block there. If the
  // allocation fails, neither the area nor the events are touched.
  area->run_unit_block = block;
  area->flags |= kSvAreaOwnsBlock;
  sv_event_fire(ctx, 1, block);
  return block;
}

ZK_KIT_ENTRY void svsm_run_unit_end(ThreadContext* ctx, SvThreadArea* area) {
  // The block is detached from the area first, but freed only after event 3, whose handlers still
  // receive it.
  SvRunUnitBlock* block = std::exchange(area->run_unit_block, nullptr);
  area->flags &= ~kSvAreaOwnsBlock;
  sv_event_fire(ctx, 3, block);
  sv_run_unit_block_free(block);
}

ZK_KIT_ENTRY void svsm_handle_errors(uint32_t* mode_bits, SvThreadArea* area) {
  *mode_bits |= 0x800;
  area->flags |= kSvAreaHandlesErrors;
  area->error_callback = error_callback;
  // Kept because error_callback is not passed the area; a later call with another area replaces
  // it.
  g_error_area = area;
}
