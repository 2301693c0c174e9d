// A stand-in printer-support library for the printer-driver tests: PC_PRINTER_OPEN answers what
// PRNTFAKE_OPEN_ANSWER says (0 by default) with printer handle 42, and every call is recorded in
// a text the test reads through prntfake_log. Built without PC_PRINTER_CLOSE when
// PRNTFAKE_NO_CLOSE is defined.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {
std::string g_log;
}

FAKE_API const char* prntfake_log() { return g_log.c_str(); }

FAKE_API int32_t PC_PRINTER_OPEN(uint32_t* printer, const void* title, int32_t, int32_t) {
  const auto* bytes = static_cast<const uint8_t*>(title);
  char head[32];
  std::snprintf(head, sizeof head, "open %02X %02X ", bytes[0], bytes[1]);
  g_log += head + std::string(reinterpret_cast<const char*>(bytes + 2), bytes[0] | bytes[1] << 8) + ";";
  const char* answer = std::getenv("PRNTFAKE_OPEN_ANSWER");
  *printer = 42;
  return answer ? std::atoi(answer) : 0;
}

FAKE_API int32_t PC_PRINTER_WRITE(uint32_t* printer, const void* buffer, uint32_t count) {
  g_log += "write " + std::to_string(*printer) + " " +
           std::string(static_cast<const char*>(buffer), count) + ";";
  return 7;
}

#ifndef PRNTFAKE_NO_CLOSE
FAKE_API int32_t PC_PRINTER_CLOSE(uint32_t* printer) {
  g_log += "close " + std::to_string(*printer) + ";";
  return 0;
}
#endif
