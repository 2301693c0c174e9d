// A stand-in for the run-time library's cobgetenv: answers "from-runtime" for ORQ_PROBE and null
// for every other name.
#include <cstring>

extern "C" __attribute__((visibility("default"))) const char* cobgetenv(const char* name) {
  return name && std::strcmp(name, "ORQ_PROBE") == 0 ? "from-runtime" : nullptr;
}
