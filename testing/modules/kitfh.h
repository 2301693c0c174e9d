// The scriptable stand-in of the external file handler "zKFH" (kitfh.cpp), built as zKFH.so in
// its own directory (ZK_KIT_FH_DIR), so that a test picks this handler or another by what it puts
// first on COBPATH. A test reaches the handler's script and record through kitfh_control, found
// with dlsym once the module is loaded (the first EXTFH loads it).
#pragma once

#include <cstdint>

struct KitFhCall {
  unsigned char opcode[2];
  unsigned char block[216];   // the block as the handler received it (98 or 216 bytes)
  unsigned char record[64];   // the first bytes of its record area (none: zeros)
};

// What the handler does on each call, taken in turn from the script (past its end: index 0).
struct KitFhAnswer {
  enum Kind : int32_t { kIndex, kStatus } kind;
  int32_t value;                  // kIndex: the error index, mapped through fh_status_map
  unsigned char status[2];        // kStatus: written directly, the index left 0
  unsigned char relative[8];      // written into relative_record when set_relative
  bool set_relative;
  unsigned char record[16];       // written into the record area when fill_record
  bool fill_record;
  unsigned char open_mode;        // stored in open_mode when not 0
  uint32_t record_length;         // the current record length, when set_record_length
  bool set_record_length;         // (short layout: 2 bytes at 48; long: 4 bytes at 88)
};

struct KitFhControl {
  KitFhAnswer script[16];
  int answers;
  KitFhCall calls[16];
  int count;
};

using KitFhControlProc = KitFhControl* (*)();
