// KOBJM, the object-oriented support library as far as compiled modules rely on it: entries found
// by name, whose names start with OOP in either case. The stand-in's entries answer fixed,
// checkable values; it keeps no state.
#include <cstdint>
#include <cstring>

#define KOBJ_API extern "C" __attribute__((visibility("default")))

// The library's interface version.
KOBJ_API int32_t OOPVERSION() { return 1; }

// Sends message to receiver; answers the receiver plus the length of the message.
KOBJ_API int32_t oopsend(int32_t receiver, const char* message) {
  return receiver + static_cast<int32_t>(message ? std::strlen(message) : 0);
}
