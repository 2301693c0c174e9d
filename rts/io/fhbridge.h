// The external file handler bridge: EXTFH and its cache cell, the generated-code call with the
// expansion of compact file definitions and their key definition blocks, the file-status tables
// and their mapping, the extended file error and the file name of a block (cobextfh.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobextfh.h"
#include "rts/core/rtthred.h"
#include "rts/core/thrareas.h"

struct ProgramHeader;

// The context's file-handler area, made on first use (ctx null: the calling thread's).
FhThreadArea* fh_area(ThreadContext* ctx);

// Turns a "9"+binary status into its two digits in place, when switch Q is on or header (may be
// null) asks for two-digit statuses.
void fh_status_digits(const ProgramHeader* header, unsigned char* status);

// After a generated-code call: the status into the program's status item (compact definitions;
// status_item null for whole blocks), the I/O error unless the block says the program handles
// it, byte 35 and the last-open-mode byte.
void fh_gen_after_call(ThreadContext* ctx, unsigned char* block, unsigned char* status_item);

// Builds the KeyDefinitionBlock of an indexed compact definition of the program of frame, whose
// expanded block's record area is record_area. Answers a low-storage block (0 with the entry
// count run out: RTS error 181 is raised; no memory: 105).
unsigned char* fh_key_block_build(ProgramFrame* frame, const unsigned char* definition,
                                  const unsigned char* record_area);

// Lays out the KeyDefinitionBlock of the count 3-byte compiled key entries at entries: answers
// its size, 0 when a split key claims more component entries than follow it. When block is not
// null it is filled (it holds that many zero bytes), each component at the record offset that
// item_offset answers for its item index. Neither allocates nor raises errors; item_offset may.
using FhItemOffset = uint32_t (*)(void* argument, uint16_t index);
size_t fh_key_block_layout(const unsigned char* entries, int count, unsigned char* block,
                           FhItemOffset item_offset, void* argument);
