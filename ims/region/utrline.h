// UTR-LINE-REQUEST, the 28-byte request with which the region services write one operator line of
// 80 characters through ZKIMSUTR: +2 native 1, +4 native 70, +10 native 0, +12 the writing
// module's name in 16 characters; offsets 0 and 8 are left as they are.
#pragma once

#include <cstdint>

namespace utrline {
inline constexpr uint32_t kSize = 28;
inline constexpr uint32_t kText = 80;
}  // namespace utrline

// Fills request for a line written by module (at most 16 characters).
void region_utr_line(unsigned char* request, const char* module);
