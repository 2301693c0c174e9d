// A CALL by name as a compiled caller makes it once the name is resolved: the entry record kept
// in the CALL's name cell, the items (by reference) described by the call's descriptor. The
// benchmarks call the IMS modules this way, as the programs and modules that use them do.
#pragma once

#include <cstring>

#include "cobcallcell.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xestate.h"

class ImsBenchCall {
 public:
  static constexpr int kMaxItems = 8;

  explicit ImsBenchCall(const char* name) {
    const size_t n = std::strlen(name);
    cell_[COB_CALLNAME_LENGTH] = static_cast<unsigned char>(n);
    std::memcpy(cell_ + COB_CALLNAME_NAME, name, n);
    cell_[COB_CALLNAME_NAME + n] = ' ';
  }

  // The items' addresses are the call's words, as a compiled caller passes them.
  template <class... Items>
  int32_t operator()(Items*... items) {
    constexpr int n = sizeof...(Items);
    static_assert(n <= kMaxItems, "more items than the descriptor describes");
    void* words[n > 0 ? n : 1] = {const_cast<void*>(static_cast<const void*>(items))...};
    descriptor_.head.count = static_cast<uint16_t>(n);
    // 0x20: the cell keeps the entry, as a caller's call-name table would have it do.
    return xe_call_c_entry(zk_call_cell_address(cell_, 0x20), n, words, &descriptor_.head,
                           nullptr);
  }

 private:
  alignas(8) unsigned char cell_[COB_CALLNAME_EXTRA + 32] = {};  // read without a lock when aligned
  struct {
    CallDescriptor head;
    CallArgDescriptor more[kMaxItems - 1];
  } descriptor_{};
};
