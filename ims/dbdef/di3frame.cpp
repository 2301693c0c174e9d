// The frame of one ZKIMSDI3 call: the thread lock around the whole call, the status preset, the
// function table in its order, START-PENDING. DBDDATF2's calls take the same lock (di3f2.cpp). The load-time values of the working data are set
// under the lock at the first call after the data was (re)initialised.
#include <cstring>

#include "ims/dbdef/di3.h"

namespace di3 {

void Di3Call::set_status(const char* s) const { std::memcpy(status, s, 2); }

void Di3Call::set_status(unsigned char first, unsigned char second) const {
  status[0] = first;
  status[1] = second;
}

void Di3Call::take_iom_status() const { set_status(w.iom[kIomStatus], w.iom[kIomStatus + 1]); }

bool Di3Call::status_is(const char* s) const { return std::memcmp(status, s, 2) == 0; }

bool Di3Call::function_is(const char* code) const { return std::memcmp(function, code, 4) == 0; }

namespace {

void load(Di3Work& w) {
  w.module_state = kClosed;
  w.start_pending = 'N';
  w.browse_switch = 'N';
  w.stamp_switch = 'N';
  w.current_library = 0;
  std::memset(w.current_dbd, 0, sizeof w.current_dbd);
  w.iom[0] = kIomClassLibrary;
  w.cache_capacity = kCacheCapacity;
  w.f2_state = kClosed;
  w.f2_start_pending = 'N';
  w.f2_current_library = 0;
  std::memset(w.f2_position, 0, sizeof w.f2_position);
  w.ready = true;
}

// Functions of the retrieval state ("H" or "1").
void retrieval(const Di3Call& c) {
  if (c.function_is("GU  ")) {
    di3_get_unique(c, false);
  } else if (c.function_is("ISIT")) {
    di3_get_unique(c, true);
  } else if (c.function_is("GN  ")) {
    di3_get_next(c);
  } else {
    di3_start_dbd(c, c.function_is("SLIB"));
  }
}

void dispatch(const Di3Call& c) {
  if (c.function_is("GU  ") || c.function_is("ISIT") || c.function_is("GN  ") ||
      c.function_is("STN<") || c.function_is("SLIB")) {
    retrieval(c);
  } else if (c.function_is("GET ") || c.function_is("GETL") || c.function_is("READ")) {
    di3_update_read(c);
  } else if (c.function_is("DLET")) {
    di3_delete_dbd(c);
  } else if (c.function_is("REPL") || c.function_is("ISRT")) {
    di3_write(c);
  } else if (c.function_is("OMAP") || c.function_is("OPEN")) {
    di3_open_all(c);
  } else if (c.function_is("OAIN") || c.function_is("OAIO") || c.function_is("OAOT")) {
    di3_open_single(c);
  } else if (c.function_is("CLOS")) {
    di3_close(c);
  } else if (c.function_is("CFIL")) {
    di3_create(c, di3_close);
  } else if (c.function_is("SETD")) {
    di3_set_date(c);
  } else if (c.function_is("GMBF")) {
    di3_browse_first(c);
  } else if (c.function_is("GMBN") || c.function_is("GMBR")) {
    di3_browse_next(c);
  } else if (c.function_is("LOAD")) {
    // nothing
  } else {
    c.set_status("86");
  }
}

}  // namespace

void di3_lock(Di3Work& w, const ImsOps& ops, ImsNames& names) {
  ims_call(ops, names, kImsSiteLock, {});
  if (!w.ready) load(w);
}

int32_t di3_unlock(const ImsOps& ops, ImsNames& names) {
  return ims_call(ops, names, kImsSiteUnlock, {});
}

int32_t di3_request(Di3Work& w, const ImsOps& ops, ImsNames& names, unsigned char* function,
                    unsigned char* status, unsigned char* area, Di3Clock clock) {
  di3_lock(w, ops, names);
  if (function && status && area) {
    const Di3Call c{w, ops, names, function, status, area, clock, di3_main_side(w)};
    c.set_status("00");
    dispatch(c);
    w.start_pending = c.function_is("STN<") || c.function_is("SLIB") ? 'Y' : 'N';
  }
  return di3_unlock(ops, names);
}

}  // namespace di3
