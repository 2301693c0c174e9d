// "$" names. See ldsrch.h.
//
// Owns the cell of the file handler's name mapper (written by the file handler's init and tidy
// hooks, read here and by the call-by-number routine x"A0") and the "$" finder, which rewrites a
// name record through the mapper so that the later finders search the mapped name.
// Locks: none; the cell is written only while the run time starts or ends.
#include <cstring>

#include "rts/io/rtfname.h"
#include "rts/loader/ldsrch.h"

constinit DdnameMapProc fh_ddname_map_hook = nullptr;

namespace {

constexpr int32_t kErrNoMapping = 198;

}  // namespace

EntryRecord* ld_ddmap_find(ThreadContext*, FileNameRecord* name, uint32_t*, LoadStatus* status) {
  if (!rt_fname_split(name) || name->directory_length != 0 || name->name[0] != '$') return nullptr;
  name->last_error = kErrNoMapping;
  DdnameMapProc map = fh_ddname_map_hook;
  if (!map) return nullptr;
  char original[kLoadNameSize];
  gp_name_copy_trunc(original, name->name, sizeof original, 1);
  char mapped[kLoadNameSize] = {};
  DdnameMapResult result{mapped, {0, 0}};
  int answer = map(name->name, &result, 0, 0);
  if (answer == 0) return nullptr;
  if (answer > 0) {
    mapped[kLoadNameSize - 1] = '\0';
    // The record keeps a heap copy: the buffer ends with this call.
    if (rt_fname_reparse(name, mapped, -1, kParseCopy)) return nullptr;
  }
  status->status = kLoadError;
  status->rts_error = name->last_error;
  std::memcpy(status->second_name, original, sizeof original);
  return nullptr;
}

void ld_ddmap_init() { ld_finder_register(kEntryProgram, kKindAll, ld_ddmap_find, 0, 2); }
