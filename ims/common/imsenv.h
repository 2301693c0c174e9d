// The environment read of the IMS modules: a variable's value through the run time's
// environment-name and environment-value operations, as compiled code reads one (DISPLAY name
// UPON ENVIRONMENT-NAME, then ACCEPT field FROM ENVIRONMENT-VALUE). Include in the source that
// holds a module's entries, after imsmodule.h; write ZK_IMS_ENV_STUBS() once at namespace scope.
#pragma once

#include <cstdint>
#include <cstring>

#include "cobgenacc.h"

#define ZK_IMS_ENV_STUBS() \
  ZK_BIND_STUB(_zKgF811);  \
  ZK_BIND_STUB(_zKgF813)

// The value of the variable name (at most 254 characters), left-justified into field of length
// bytes; a variable that is not set, or set to an empty value, leaves the field unchanged.
inline void ims_env_read(const char* name, char* field, int32_t length) {
  char word[256];
  const size_t n = strnlen(name, sizeof word - 1);
  std::memcpy(word, name, n);
  word[n] = ' ';  // the name ends at its first space
  _zKgF813(word, static_cast<int32_t>(n + 1));
  _zKgF811(field, length);
}
