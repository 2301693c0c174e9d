// The environment table: the run time's own copy of environment entries, mirrored into the process
// environment; the hooks told of changes or asked at look-up; the once-per-process-tree import of
// the maker's registry environment; and the "%NAME%" expander that import uses.
//
// Owns every EnvNode (run-time heap, tag 100), the entry index (a growable array of pointers to the
// nodes' texts, null-terminated), the free list of recycled nodes and the environment-hook list.
//
// Invariants: every text in the index is "NAME=value" with NAME upper-cased (NAME may start with
// "="), and no two index texts have the same NAME. A node is in the index, on the free list, or
// held by nobody (then freed). A node whose value was handed out by a look-up carries kEnvNodeKeep:
// when replaced it goes to the free list, not back to the heap, so the pointer stays readable (its
// text may then be another entry's). The free list is ordered by ascending capacity.
//
// Names on Linux are case-sensitive: a process variable is looked up as written, then upper-cased
// ("path" finds PATH); a setting goes to the process variable under the name found that way, else
// under the name as written.
//
// Locks: the environment monitor guards the table, the index and the free list; it is taken for
// writing around every look-up and change, and hooks run with it held (so a hook may call the
// look-up again, but must not post or remove hooks: the hook list's own monitor is held for reading
// during the walk). The heap lock is taken inside it. The registry layer's locks are taken only by
// the import, which takes the environment monitor not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cobenviron.h"
#include "rts/core/rtexport.h"

struct ThreadContext;
struct PriorityNode;

enum : uint16_t {
  kTagEnvNode = 100,
  kTagEnvCopy = 133,
};

// Hook posting flags (also passed back to the hook as its second argument).
enum : uint32_t {
  kEnvHookTold = 1,   // told of rescans and settings
  kEnvHookAsked = 2,  // asked at look-up
};

// cob_env_get flags.
enum : uint32_t {
  kEnvGetCopy = 1,  // answer a duplicate, freed with cob_env_free
};

enum : int {
  kEnvRequestLookup = 1,
  kEnvRequestRescan = 2,
  kEnvRequestSetting = 3,
};

// What a hook is handed. A look-up hook that answers sets answer and returns non-zero.
struct EnvRequest {
  int kind;
  // kEnvRequestLookup
  const char* name;
  size_t name_length;
  const char* answer;
  // kEnvRequestSetting: the table's entry text, its value and the length of its name
  const char* entry;
  const char* value;
  size_t entry_name_length;
};

using EnvHookProc = int (*)(EnvRequest* request, uint32_t flags);

// The value of the named variable: first the hooks posted with kEnvHookAsked, in priority order,
// until one answers; else the process value (as written, then upper-cased), stored in the table.
// Null when the variable is not set (or the name is null or empty). Without kEnvGetCopy the
// answer points into the table and stays readable, valid until the entry changes; with it, a
// duplicate (tag 133; no memory is run-time error 105). No memory for a node is run-time error 105.
// Takes the environment monitor for writing; allocates.
extern "C" ZK_API const char* cob_env_get(const char* name, uint32_t flags);
// Frees a duplicate from cob_env_get; null allowed.
extern "C" ZK_API void cob_env_free(const char* copy);

// cobgetenv is cob_env_get(name, 0); cobputenv and cobrescanenv (cobenviron.h) tell the hooks
// posted with kEnvHookTold of a setting and a rescan. Each takes the environment monitor.

// Posts a hook (a later posting of the same procedure moves it); returns its node, null when no
// memory. cob_env_hook_remove unlinks and frees a node. Neither may be called from a hook.
extern "C" ZK_API PriorityNode* cob_env_hook_add(EnvHookProc procedure, uint8_t priority,
                                                 uint32_t flags);
extern "C" ZK_API void cob_env_hook_remove(PriorityNode* node);
// Unlinks and frees the hook of the procedure, if it is posted (a tidy of the table may already
// have freed it). Not from a hook.
void cob_env_hook_remove_proc(EnvHookProc procedure);

// The entry index: a null-terminated array of the entry texts. The caller must keep the table
// unchanged while reading it.
extern "C" ZK_API char** cob_env_entries();
// Holds the environment monitor for writing (recursive), so that a caller can read the index
// unchanged; each cob_env_hold is paired with one cob_env_release on the same thread.
void cob_env_hold();
void cob_env_release();
// True when the calling thread holds the environment monitor (or is taking or giving it back).
// Takes no lock; async-signal-safe.
bool cob_env_held_here();

// Expands every "%NAME%" whose variable is set (as written, then upper-cased) into out; a reference
// to an unset variable, "%%" and a "%" without a closing one are copied unchanged. Values are not
// expanded again. Reads the process environment only.
void cob_env_expand(const char* text, std::string* out);

// Field workers of generated code. text is "NAME" followed by a blank; length is 4 bytes, high
// byte first; fill is the calling program's fill character (a name that is that character over
// its first 255 bytes is not valid; a blank adds no such case). Copies the variable's value into
// field, blank-padded, and sets length to the count copied; status 0, or 128 for a name that is
// not valid or a variable unset or empty.
void cob_env_value_to_field(const char* text, char* field, unsigned char* length, int* status,
                            uint8_t fill = ' ');
// Sets variable NAME from a value field of length bytes (trailing blanks dropped); status 0, or
// 128 when the name is not valid or the setting fails (the earlier text stays).
void cob_env_set_from_field(const char* text, const char* value, const unsigned char* length,
                            int* status, uint8_t fill = ' ');

// Imports the maker's registry environment into the process environment: the key's own
// "Environment" values where unset, then, once per process tree (marker COBREG_PARSED=True), the
// components' values, overwriting. Takes no run-time lock; call before other threads exist.
void cob_env_registry_import();

// Start-up: when the table is empty, imports the registry environment and copies the whole process
// environment into the table. Takes the environment monitor.
void cob_env_snapshot();

// Init hook: creates the environment monitor and the index (its failure is internal error 200).
// Does nothing when the monitor exists. Tidy hook: frees the index, every node and every hook,
// destroys the monitors and closes the registry key held open.
void cob_env_init();
void cob_env_tidy(ThreadContext* ctx);

// Init hook: registers, when event list 0 fires, the capture of server run units: an array for
// each new run-unit block (list 1; none: the firing fails), the run unit counted at its start
// (list 2), and at its end (list 3) every entry it changed put back as it was before its first
// change, a variable it made deleted (a kept block keeps its changes). While a run unit is
// counted, the first change of each name by a thread whose current block has the array is
// recorded there.
void cob_env_event_hook();
