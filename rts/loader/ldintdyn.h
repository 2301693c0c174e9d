// The intermediate-code executor's resolver: the one way into the executor's
// zKt_xe_int_drt_resolve, shared by the generated-code fix-up's call-back and the item resolver of
// x"AF" (both installed by cxaf's init hook, cxaf.h).
//
// Process-wide state: the resolver's binding cell, written with a release store when bound (two
// threads binding at once store the same address) and emptied by the init hook; no lock. Tidy
// unloads the executor with every other module, so the cell must not outlive the run time that
// bound it.
#pragma once

#include <cstdint>

// Calls the executor's zKt_xe_int_drt_resolve with the six words and answers what it answers.
// Binds the entry on first use (program search for "cobicxm", the installation directory's copy
// first); a missing executor or entry is run-time error 164, raised by the binder.
intptr_t ld_int_drt_resolve(intptr_t a, intptr_t b, intptr_t c, intptr_t d, intptr_t e, intptr_t f);

// Init hook of ldintdyn (100): empties the resolver's binding cell, so that a run time started
// again after tidy binds the executor afresh.
void ld_intdyn_init();
