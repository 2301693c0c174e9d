// cobconm's terminal back end: the console on the process's controlling terminal (/dev/tty,
// opened once and kept open, so the standard streams may be redirected), drawn through the
// painter with the entry's capabilities, keys read through the decoder.
//
// State: one process-wide terminal (its descriptor, saved modes, capabilities, the bytes that put
// it back, the signal dispositions it replaced) and, per record, a painter behind the record's
// console data word. Without a terminal the console is 25 x 80, draws nothing and reads no key.
//
// Locks: the terminal's lock guards open, close, the capabilities and every write of a composed
// buffer; the reader's lock is held by the one thread waiting for a key and guards the bytes read
// ahead. Close never takes the reader's lock (it may run on another thread while a key is
// awaited) and frees nothing the reader uses. Signal handlers and the restore slot take no lock:
// they use only the descriptor, the precomputed bytes and the saved modes (write, tcsetattr).
#pragma once

#include <cstdint>

#include "cobterm.h"

namespace conm {

// Gives the record the terminal back end: its table and a painter of its own.
void conterm_attach(TerminalRecord* record);

// The console-provided fields of a record opened at lines x columns with the given colours.
inline void fill_record(TerminalRecord* record, uint32_t lines, uint32_t columns, uint32_t colours) {
  record->selector = colours >= 8 ? 2 : 1;
  record->screen_lines = lines;
  record->screen_columns = columns;
  record->colour_flags = 0;
  record->colour_figures[0] = record->colour_figures[1] = record->colour_figures[2] = 3;
  record->own_attribute = 0;
  record->initial_column = 0;
  record->initial_row = 0;
}

}  // namespace conm
