// The AIB status table: 616 bytes in the module's working storage that turn the PCB status a DL/I
// call leaves into the AIB return and reason codes. Layout: "DFSAIB  ", the version label "IMSVR"
// and a 3-character version at 13, then 8-byte entries from 16 (status, the return code as 4
// display digits, the reason's low halfword big-endian) up to the end marker of eight X'FF' at
// 608. The table's address goes to the DL/I processor with the wrong-count report, so the
// processor may rewrite the version; the mapping reads the table as it finds it and never
// leaves its 616 bytes.
#pragma once

#include <cstdint>

inline constexpr uint32_t kAibStatusTableSize = 616;

// Fills table with its initial contents (version "3.1").
void aib_status_table_init(unsigned char* table);

// Maps the 2-character PCB status into the return code (big-endian at aib + 64) and the low
// halfword of the reason code (aib + 70) of a 128-byte AIB. A status of spaces, "GA" or "GK"
// leaves both as they are; the version "3.1" makes every other status X'900' with reason 0.
void aib_status_map(const unsigned char* table, const unsigned char* status, unsigned char* aib);
