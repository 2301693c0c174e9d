// Comb sort. See gpsort.h.
#include "rts/core/gpsort.h"

#include <utility>

#include "rts/core/rtexport.h"

RT_MODULE_VERSION("gpsort");

void gp_sort(void** array, size_t count, GpCompare compare) {
  // The gap formula needs count - 1 >= 1: with no elements the first gap would be below zero.
  if (count < 2) return;
  size_t gap = count - 1;
  bool swapped;
  do {
    // (gap * 10 + 3) / 13 reaches 1 and stays there: 1 gives 13 / 13.
    gap = (gap * 10 + 3) / 13;
    swapped = false;
    for (size_t i = 0; i + gap < count; ++i) {
      if (compare(array[i + gap], array[i]) < 0) {
        std::swap(array[i], array[i + gap]);
        swapped = true;
      }
    }
  } while (swapped || gap > 1);
}
