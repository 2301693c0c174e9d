// The fault finder's history keeper: a consumer (present when faultfind_level is not 0) that keeps
// the last faultfind_level events, serialised, in the event history, and attributes file events
// to the files they concern in the open-file list.
//
// Owns the keeper's lists, made on the first event: the event history (faultfind_level + 1
// records of the largest collector record), the file list (30 x 8 bytes), the recent-record list
// (faultfind_level x faultfind_recsize bytes), the open-file list (30 x 24 bytes), and a scratch
// record. Invariants: the history holds at most faultfind_level records, the oldest dropped first;
// every open-file record's use count is the number of history records attributed to it, and a
// record with no uses that is closed is removed. Locks: the keeper runs under the dispatcher
// monitor held for writing (it asks for it), which guards all of the above.
#pragma once

#include <cstdint>

#include "rts/core/evdisp.h"

// An open-file record.
struct EvOpenFile {
  char* name;       // the name copy, the record's identity
  uint32_t handle;  // the handle a successful open gave, 0 when none
  uint32_t uses;    // history records attributed to the file
  uint32_t open;    // 1 between a successful open and a close
  uint32_t reserved;
};
static_assert(sizeof(EvOpenFile) == 24, "the open-file record");

// The cells of the event history and the open-file list (null until the first event).
EvList** ev_history_cell();
EvList** ev_open_files_cell();

// Init hook (78): registers the keeper when faultfind_level is not 0. Its lists are freed at the
// dispatcher's tidy through ev_keeper_tidy.
void ev_keeper_init();
void ev_keeper_tidy();
