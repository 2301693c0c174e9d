// The two terminal operation tables: the character-stream tty (a record not started or closed) and
// the raw terminal (a started record: an image written to the device through the console module).
// The tables are constant; the raw handlers work on the calling thread's current record.
//
// Filled so far: suspend, resume, columns, lines, the device slots 13-15, the console pass-through
// slots 16-18, the reserved slots 19-21 and the raw colour count 31. The tty refuses the image
// slots 13-15 with internal error 200. Text, key and attribute slots come with the ACCEPT/DISPLAY
// and attribute services; until then they are empty and the router answers for them.
#pragma once

#include "cobterm.h"
