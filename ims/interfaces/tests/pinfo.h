// Whether a loaded program's data are initialised, as CBL_GET_PROGRAM_INFO function 1 reports
// for a program found by name: after a CANCEL they are not, until its next call.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "cobproginf.h"

inline bool program_data_initialised(const char* name) {
  ProgramInfoParams b{};
  b.size = sizeof b;
  b.flags = COB_PINFO_ATTRIBUTES;
  char buffer[30];
  std::memset(buffer, ' ', sizeof buffer);
  std::memcpy(buffer, name, strnlen(name, sizeof buffer));
  uint32_t length = sizeof buffer;
  EXPECT_EQ(CBL_GET_PROGRAM_INFO(1, &b, buffer, &length), 0) << name;
  return (b.attributes & 0x20000000u) != 0;
}
