// Binary configuration: the walker of the tagged big-endian record stream, the item procedure
// that applies tunable values, switch-setter values and environment settings to the process, the
// applier of a record stream (a buffer compiled into an executable) and the reader of the file
// cobol.gcf in the first directory of the COBDIR list that holds it.
//
// Owns no lasting state beyond one flag that asks for the memory manager's strategy re-read after
// an applied stream. Every length and offset taken from a buffer is checked against the buffer's
// length: a record, index, value or text outside it ends the walk with kCfMalformed, before the
// item it belongs to is applied. Text values are copied by the tunables setter into low storage,
// and environment settings by the environment module, so nothing stored points into a buffer.
// Configuration attached to the programs of server-mode run units is applied at each run unit's
// start over the process's configuration block, which is saved in the run unit's block then and
// put back at its end.
// Locks: none; callers serialise writers of the configuration block (rttune.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "rts/core/rtexport.h"

// The signature at the start of a configuration file; a compiled-in buffer has none.
inline constexpr char kCfSignature[8] = {'Z', 'K', 'F', 'F', 'G', 'C', 'F', '0'};
inline constexpr size_t kCfSignatureSize = sizeof kCfSignature;

// Record kinds and header bits.
inline constexpr uint32_t kCfKindGroup = 0x80000000;
inline constexpr uint32_t kCfKindEnd = 0x80001000;
inline constexpr uint32_t kCfHasKind = 1u << 16;
inline constexpr uint32_t kCfHasType = 1u << 17;
inline constexpr uint32_t kCfHasName = 1u << 18;
inline constexpr uint32_t kCfHasData = 1u << 19;
inline constexpr uint32_t kCfItemGroup = 1u << 20;
inline constexpr uint32_t kCfLengthMask = 0xF;      // 15: an extended length word follows
inline constexpr uint32_t kCfTypeIndexed = 1u << 21;  // in the type word of an item
inline constexpr uint32_t kCfClassShift = 4;          // value class: type bits 4-7

// Value classes.
enum : int32_t {
  kCfClassInteger = 0,
  kCfClassText = 1,
  kCfClassChar = 2,
  kCfClassBoolean = 3,
  kCfClassEnv = 4,
};

// Result of cf_parse for a record, index, value or text that lies outside the buffer, a record
// without room for its count of data words, or a stream that ends without its end record.
inline constexpr int kCfMalformed = -2;

// Group procedure: name is the group's name text, or null. 0 walks the group, -1 skips it, any
// other value stops the walk with that result.
using CfGroupProc = int (*)(void* context, const char* name);
// Filter procedure for an item group with id kind: 0 applies it, non-zero skips it.
using CfFilterProc = int (*)(void* context, int32_t kind, const char* name);
// Item procedure, once per value: group and slot are the kinds of the item group and the item;
// name the item's name text or null; index the index word, -1 when the item is not indexed;
// class16 the value class times 16; value the value word for classes 0, 2 and 3, the address of a
// zero-terminated text inside the buffer for classes 1 and 4 (valid only during the call).
// A non-zero result stops the walk with that result.
using CfItemProc = int (*)(void* context, int32_t group, int32_t slot, const char* name,
                           int32_t index, int32_t class16, uintptr_t value);

// Walks the record stream of length bytes at buffer until the end record (result 0), a stop by a
// procedure (its result) or a malformation (kCfMalformed). A null group procedure walks every
// group, a null filter applies every item group, a null item procedure is not called.
extern "C" ZK_API int cf_parse(const void* buffer, size_t length, CfGroupProc group,
                               CfFilterProc filter, CfItemProc item, void* context);

// The item procedure of the process. context: the configuration block to write, null for the
// process block rt_config_block. Never fails (returns 0): unknown slots, indexes beyond an array,
// classes that do not match the record's type and environment items without a name or memory are
// ignored. Writes to slots 85 and 86 ask for the memory strategy re-read of cf_apply_buffer.
extern "C" ZK_API int cf_apply_item(void* context, int32_t group, int32_t slot, const char* name,
                                    int32_t index, int32_t class16, uintptr_t value);

// Applies a record stream (without signature) to the process: item groups 0-3 through
// cf_apply_item, then the memory strategy re-read when asked for. Returns the walk's result.
// Items before a malformation have been applied.
extern "C" ZK_API int cf_apply_buffer(const void* buffer, size_t length);

// Reads $COBDIR/cobol.gcf (the COBDIR list, through the mapped-name driver). A file of more than 8 bytes that reads in full, starts with the
// signature and whose whole stream walks without a malformation is applied with cf_apply_buffer;
// anything else (no COBDIR, no file, a short read, no signature, a malformed stream) changes
// nothing. context: not used. Allocates the file's bytes (tag 139) for the call.
extern "C" ZK_API void cf_read_gcf(void* context);

// Init hook: registers, when event list 0 fires, the configuration of server run units: a block
// for the saved configuration with each new run-unit block (list 1; none: the firing fails); at
// the run unit's start (list 2) the configuration block saved (the first time), the environment
// mapper turned off, and each of the run unit's configuration buffers applied: one with the
// signature from behind it, one without as it is with its environment items converted from UTF-8
// to the locale's code set; item groups 0-3 as cf_apply_buffer applies them (an environment item
// COBSW also queued as switches), group 4 to the run unit's own settings table; at its end
// (list 3) the saved block put back, unless the block has flag 1.
void cf_event_hook();
