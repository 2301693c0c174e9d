// The call of the screen-section program "ADIS" for the screen services.
//
// Owns the cache cell of "ADIS" (filled by the loader's dynamic-call resolution under its monitor,
// cleared by the loader when the program goes). Takes no lock of its own.
#pragma once

#include <cstdint>


// Calls "ADIS" with the five argument words as a CALL USING them passes them, and answers its
// result. The first call looks the program up and keeps it in the cell; a name that cannot be
// found raises the loader's load error for "ADIS". The caller of the call is the thread's
// innermost program frame.
extern "C" int32_t xe_adis_call(void* parameter, void* data, void* item, void* block, void* user_word);
