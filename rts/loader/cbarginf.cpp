// CBL_ARG_GET_INFO (coblib.h): the count, size, class and attributes of a call's arguments, read
// from a call descriptor.
//
// A descriptor, as the compiler emits it: a word whose low 16 bits are the count, a word whose bits
// 0-3 are the list's type, then per argument a size word and a descriptor word. The descriptor
// word is the argument's type code, or, in a list of type 1, its class word itself. Owns no state;
// takes no locks.
#include <cstring>

#include "coblib.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rtexport.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xestate.h"
#include "rts/loader/xetypecl.h"

RT_MODULE_VERSION("cbarginf");

namespace {

constexpr uint32_t kBlockLength = sizeof(CblArgInfoBlock);
constexpr uint32_t kListClassWords = 1;  // list type: descriptor words are class words
constexpr uint32_t kFirstByteBias = 44;

uint32_t word_at(const uint8_t* list, size_t offset) {
  uint32_t w;
  std::memcpy(&w, list + offset, sizeof w);
  return w;
}

// The call that entered the calling program: the descriptor of the call its caller's frame is
// making. Null when the program has no caller frame or no program is active.
const uint8_t* current_call() {
  const ProgramFrame* frame = xe_caller_context().frame;
  const ProgramFrame* caller = frame ? frame->link : nullptr;
  return caller ? reinterpret_cast<const uint8_t*>(caller->call_descriptor) : nullptr;
}

}  // namespace

// An argument number is checked against the list's count before its entry is read: the list ends
// with its last argument, and a larger (or negative) number would read whatever lies beyond.
int CBL_ARG_GET_INFO(const void* list_arg, const int32_t* number, CblArgInfoBlock* block) {
  if (rt_get_be32(block->length) != kBlockLength) return 3;
  const uint8_t* list = list_arg ? static_cast<const uint8_t*>(list_arg) : current_call();
  if (!list) return 1;
  const uint32_t count = word_at(list, 0) & 0xFFFF;
  const int32_t n = *number;
  if (n < 0 || static_cast<uint32_t>(n) > count) return 1;
  if (n == 0) {
    rt_put_be32(block->value, count);
    return 0;
  }
  const size_t entry = 8 * static_cast<size_t>(n);
  const uint32_t size = word_at(list, entry);
  const uint32_t descriptor = word_at(list, entry + 4);
  const uint32_t class_word =
      (word_at(list, 4) & 0xF) == kListClassWords ? descriptor : xe_type_class(descriptor);
  // Bits 8-13 of the descriptor say its attributes lie in a word further on in the list.
  uint32_t attributes = descriptor;
  if (descriptor & 0x3F00) {
    attributes = word_at(list, ((descriptor >> 5) & 0xF8) + (descriptor >> 16));
  }
  rt_put_be32(block->value, class_word & 0xFF);
  rt_put_be32(block->by_value, (class_word >> 15) & 1);
  rt_put_be32(block->size, size);
  block->detail[0] = static_cast<uint8_t>(attributes >> 16);
  block->detail[1] = static_cast<uint8_t>((attributes >> 24) + kFirstByteBias);
  return 0;
}
