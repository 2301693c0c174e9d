// The resolver hooks of intermediate code: the item resolver in the exported cell
// xe_item_resolver (cobgen.h), through which x"AF" (cxadis.h) refreshes a program's ADIS item
// address and the file handler bridge finds the items of compact file definitions, and the
// call-back that the generated-code fix-up _zKgkdrtfix stores in a program's record. Both reach
// the executor's resolver (ldintdyn.h); without the executor that is run-time error 164.
//
// Owns no state of its own: the init hook writes the two cells once per run time with release
// stores, before any program runs.
#pragma once

#include <cstdint>

struct ProgramFrame;

// The item resolver: the item address of item number item of frame's program, as the executor's
// resolver answers it when called with (the program's header, its record, item, 0, 4, 0). A frame
// whose program has no record yet has no items: null, and the executor is not asked.
void* cx_af_item_resolve(ProgramFrame* frame, uint32_t item);

// Init hook of cxaf (105): installs the item resolver in xe_item_resolver and the executor's
// resolver as the fix-up's call-back.
void cx_af_init();
