// The run unit's id, which names what the processes of one run unit share (the shared-memory
// segment). A process is its own run unit until the run-unit table hands it another id; until that
// table exists the id is the process id, unless set.
#pragma once

#include <cstdint>

// The calling process's run-unit id.
uint32_t rt_run_unit_id();
// Sets the id (0: the process id again). For the run-unit table and tests; set it before anything
// that the id names is opened.
void rt_run_unit_id_set(uint32_t id);
