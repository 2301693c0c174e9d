// The CHAIN kit: what its programs take and what its target programs leave behind.
//
//   KITCHN1 (modules/kitchn1.cpp)  the chaining side: KITCHN1(&plan, &report) and the target
//                                  KITCHN1B in the same module
//   KITCHN2 (modules/kitchn2.cpp)  the target side: KITCHN2, KITCHNV, KITCHNR, KITCHN2B, and
//                                  kit_chain_seen()
//   KITCHN3 (modules/kitchn3.cpp)  bystanders: KITCHN3 and KITCHN4
#pragma once

#include <cstdint>

// What KITCHN1 does after counting its call (KitChainPlan::action).
enum : int32_t {
  kKitChainReport = 0,    // nothing more; answers its call count
  kKitChainText = 1,      // text := "CHAINED!", then CHAIN "KITCHN2" USING text
  kKitChainSameModule = 2,  // text := "CHAINED!", then CHAIN "KITCHN1B" USING text
  kKitChainSized = 3,     // CHAIN "KITCHN2" USING count items of size bytes; item i all 'a' + i
  kKitChainRelay = 4,     // CHAIN "KITCHNR" USING "RELAYED!" (8 bytes) and, with count 2, also
                          // a 128-byte item
  kKitChainByValue = 5,   // CHAIN "KITCHNV" USING BY VALUE kKitChainValue4, kKitChainValue12,
                          // BY REFERENCE five 8-byte items, item i all 'a' + i
};

struct KitChainPlan {
  int32_t action;
  int32_t count;
  int32_t size;
  int32_t reserved;
};

// KITCHN1's report: its working storage as the call found it (after counting), and whether a
// CHAIN came back.
struct KitChainReport {
  char text[8];
  int32_t counter;
  int32_t returned;
};

inline constexpr int32_t kKitChainValue4 = 1234567;
struct KitChainValue12 {
  unsigned char bytes[12];
};
inline constexpr KitChainValue12 kKitChainValue12 = {
    {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC}};

// Left by KITCHN2 and KITCHNV each time one of them runs; kit_chain_seen() of module KITCHN2
// answers its address.
struct KitChainSeen {
  int32_t entries;    // runs of KITCHN2 and KITCHNV since the module was loaded
  int32_t received;   // parameters the last run received
  int32_t below;      // frames on the thread's chain below the last run's own
  int32_t runs;       // KITCHN2's call count (its working storage, VALUE 0)
  void* items[8];     // the addresses of its parameters (by-value ones: null)
  unsigned char values[2][16];  // KITCHNV: its two by-value parameters
};
