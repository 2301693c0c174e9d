// The two terminal operation tables: the character-stream tty (a record not started, or closed)
// and the raw terminal (a started record: an image written to the device through the console
// module).
//
// The tty reads standard input and writes standard output like a teletype and refuses the
// cell-based slots (13-15, 22-38) with internal error 200: reaching them is our own misuse. It owns
// one process-wide look-ahead character (-2: none), not locked, as the tty was never shared
// sensibly between threads; standard input is read inside the thread's critical section.
//
// The raw table's text and key slots are oprawtty's; its attribute slots 22-30 and 32-38 are
// installed by the attribute services' init hook, which is why the table is writable. Handlers
// run under the lock of the caller's lock record.
#pragma once

#include "cobterm.h"
