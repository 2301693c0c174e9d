// Storage below 16 MB for programs that need 24-bit addresses: the region reserved at process
// start (ow_mvs_reserve, owmvsres.h) before other mappings fragment that space, the addressing
// mode, and the area set up from it (or from low storage) and registered with the server support.
#pragma once

#include <cstddef>
#include <cstdint>

struct ThreadContext;

inline constexpr uint64_t kMvsLine = 0x1000000;      // 16 MB
inline constexpr uint64_t kMvsGranule = 0x10000;     // region starts are multiples of it
inline constexpr uint64_t kMvsMaxRegion = 0x100000;  // 1 MB at most is reserved
inline constexpr uint64_t kMvsMinRegion = 90001;     // smaller regions are not worth keeping

// A free stretch of the address space [start, end).
struct MvsRegion {
  uint64_t start;
  uint64_t end;
};

// The region the reservation takes among the free ones (in any order), none below floor: each
// start is raised to floor, rounded up to a granule (0 becomes the first granule), its end capped
// at the line and its size at 1 MB; the largest of at least kMvsMinRegion bytes wins, the first of
// equal ones. {0, 0} when none qualifies. Pure: reads nothing else.
MvsRegion ow_mvs_choose(const MvsRegion* free_regions, size_t count, uint64_t floor);

// The area description that ow_mvs_commit answers.
struct MvsArea {
  uint32_t base_size;   // the configured size when at least 90000, else 90000
  uint32_t extra_size;  // "ISA" kilobytes * 1024
  void* address;        // null until set up
  uint32_t word;        // passed to the server registration: 1 in mixed addressing mode
  uint32_t in_use;      // 1 when the area is set up for use
};

// When the area is in use: makes it read-write for its total size and answers its description;
// else null.
MvsArea* ow_mvs_commit();
// When in use: the area goes back to no access and is marked unused.
void ow_mvs_release();

// Init hook (98): reads the addressing mode, then sets up the area. No tidy hook: the reservation
// and the area live as long as the process.
void ow_mvs_init();
// Init hook (after the program finders are in place, so that the server support can be found):
// sets the addressing mode through the server support and registers the area in use with it.
void ow_mvs_server_init();
