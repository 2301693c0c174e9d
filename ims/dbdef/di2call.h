// One call of ZKIMSDI2: the caller's items, the blocks found at set-up, the lock switch as read
// once for the call, and the steps the cache (di2cache.cpp) and the messages (di2msg.cpp) share.
//
// A fatal report ends the call: the step that made it returns false and every step above it
// returns at once, so no work of the failed step goes on, whether DBX42STO came back or not.
#pragma once

#include <cstring>
#include <initializer_list>

#include "ims/common/imsname.h"
#include "ims/dbdef/di2.h"

namespace di2 {

class Di2Call {
 public:
  Di2Call(Di2Data& data, const ImsOps& ops, ImsNames& names, const ImsBlocks& blocks,
          unsigned char* function, unsigned char* status, unsigned char* area)
      : data_(data),
        ops_(ops),
        names_(names),
        blocks_(blocks),
        function_(function),
        status_(status),
        area_(area) {}

  // Obtains the two blocks when their anchors are empty; false (LIB-STATUS "86") when one is
  // not given.
  bool set_up();
  // The handling of the function and its after-steps, inside the lock when the switch is 1.
  void handle();
  int32_t rc() const { return rc_; }

 private:
  int32_t call(int site, std::initializer_list<ImsArg> args) {
    return rc_ = ims_call(ops_, names_, site, args);
  }
  bool function_is(const char* code) const { return std::memcmp(function_, code, 4) == 0; }
  void set_status(const char* s) { std::memcpy(status_, s, 2); }
  bool status_is(const char* s) const { return std::memcmp(status_, s, 2) == 0; }
  CacheEntry& entry() { return c_->table[c_->current - 1]; }
  unsigned char* segment(uint16_t n) const;

  // The cache (di2cache.cpp).
  bool obtain_block(unsigned char* anchor, uint32_t size, uint16_t id);
  void forward();
  void load_call();
  void reset_and_size();
  bool look_up();
  bool load();
  bool obtain_segment();
  bool serve();
  void next();

  // The logical-relationship check (di2check.cpp) of the record a GU or GN answered "00", from
  // the cache or from ZKIMSDI3: completes the caller's copy from the related records. Each step
  // answers false when a fatal report ended the call.
  bool check_record();
  bool check_read();
  bool virtual_check();
  bool real_check();
  bool parent_chain(unsigned char* sum, bool source, const char* dbd);
  bool missing_dbd(const char* name, bool source);
  bool record_reset(bool source);

  // The messages (di2msg.cpp).
  void send_load_failure();
  void send_size_warning();
  bool report_allocation(uint16_t segment);
  bool report_locate();
  bool fatal_report();
  // The check's messages: a parent that cannot be read, (1) for the record's own chain or (3)
  // for the source's; a record that cannot be re-read, (4) virtual or (6) real; the two-line
  // message of a DBD in no library, with the SOURCE or the LP line.
  bool report_parent(bool source, const char* dbd);
  bool report_reset(bool source);
  void send_missing(const char* dbd, bool source);
  void ask_state();
  void send(uint16_t lines);

  Di2Data& data_;
  const ImsOps& ops_;
  ImsNames& names_;
  const ImsBlocks& blocks_;
  unsigned char* function_;
  unsigned char* status_;
  unsigned char* area_;
  Di2Control* c_ = nullptr;
  Di2Work* w_ = nullptr;
  bool locked_ = false;  // the lock switch read 1: the module holds the thread lock
  int32_t rc_ = 0;

  friend int32_t di2_request(Di2Data&, const ImsOps&, ImsNames&, unsigned char*, unsigned char*,
                             unsigned char*);
};

}  // namespace di2
