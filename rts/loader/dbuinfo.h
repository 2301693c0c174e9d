// The debugger description record: what an outside debugger needs to read this run time's own
// records without its headers. 240 bytes covered by a checksum (version words, the addresses of
// the debug-start flag, db_exit_run_unit, the program-data procedures and the thread-context key,
// then offset/size pairs of the fields of ThreadContext, ThreadCallState, ProgramHeader,
// ProgramRecord and ProgramFrame), the checksum at 240, 4 zero bytes, then five 8-byte fields at
// 248: the callback cell, the install-first notification forwarder, the intermediate-code callback,
// the interrupt-location procedure and the debugger-present word.
//
// Owns the record (static, written once by the init hook 99 before any debugger can read it).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kDbInfoCovered = 240;
inline constexpr size_t kDbInfoSize = 288;
inline constexpr size_t kDbInfoChecksum = 240;
inline constexpr size_t kDbInfoFields = 248;

// The checksum of the first 240 bytes: from the last byte to the first, sum = 2 x sum + byte,
// folding every carry out of 32 bits back into the sum (end-around carry).
uint32_t db_info_checksum(const uint8_t* bytes);

// Init hook (99): fills the record and its checksum.
void db_uinfo_init();
