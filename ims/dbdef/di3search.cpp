// Retrieval of ZKIMSDI3: GU, ISIT, STN<, SLIB and GN. In update mode they work on the one open
// library (di3read.cpp); the search across the libraries is not built yet and answers "86".
#include <cstring>

#include "ims/dbdef/di3.h"

namespace di3 {

namespace {

// Hands the call to update mode, or answers "47" when the module is closed; false when the
// module is open for retrieval.
bool not_retrieval(const Di3Call& c, bool start) {
  if (c.w.module_state == kRetrieval) return false;
  if (c.w.module_state != kUpdate) {
    c.set_status("47");
  } else if (start) {
    di3_update_start(c);
  } else {
    di3_update_read(c);
  }
  return true;
}

}  // namespace

void di3_get_unique(const Di3Call& c, bool) {
  if (not_retrieval(c, false)) return;
  c.set_status("86");
}

void di3_start_dbd(const Di3Call& c, bool) {
  if (not_retrieval(c, true)) return;
  c.set_status("86");
}

void di3_get_next(const Di3Call& c) {
  if (not_retrieval(c, false)) return;
  c.set_status("86");
}

void di3_cache_clear(Di3Work& w) {
  w.cache_count = 0;
  std::memset(w.cache, 0, sizeof w.cache);
}

}  // namespace di3
