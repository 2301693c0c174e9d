// Comb sort of an array of pointers.
//
// Sorts in place, owns nothing and takes no locks; equal elements may change order.
#pragma once

#include <cstddef>

// Returns a negative value when a sorts before b.
using GpCompare = int (*)(void* a, void* b);

// Sorts count pointers into ascending order by compare. Fewer than two elements are left alone.
void gp_sort(void** array, size_t count, GpCompare compare);
