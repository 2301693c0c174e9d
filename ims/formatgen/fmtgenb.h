// FMTGENB, the second phase of the MFS format generator: reads the intermediate records phase 1
// left in a virtual heap (mfslayout.h) and builds and writes the control blocks of the format
// set. This header owns the module state, the operations table through which the logic reaches
// everything outside (the module fills it with the run time's entries, the tests and the fuzz
// target with their own), and the two entries of the logic: one call and the cancel routine.
//
// The state is one copy per process, in the module's working storage; a call is not reentrant
// (callers run one generation at a time). Only the first call's set-up takes the program lock.
// Every count, ordinal and offset a builder takes from a record has been checked against its
// area and tables by the reader (fgb_read_record) before the builder sees the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cobfile.h"
#include "cobfmtgenb.h"
#include "cobfname.h"
#include "ims/formatgen/mfslayout.h"

// Parameters of one call, as the caller passes them (by reference).
inline constexpr uint32_t kFgbOpctlTable = FMTGENB_OPCTL_TABLE;
inline constexpr uint32_t kFgbDirectoryParam = FMTGENB_DIRECTORY_SIZE;
inline constexpr uint32_t kFgbDirectory = 260;    // the part of parameter 5 that is used
inline constexpr uint32_t kFgbIdeParam = FMTGENB_IDE_NAME_SIZE;

struct FgbParams {
  const unsigned char* handle;      // 2 native
  const unsigned char* end_offset;  // 4 native
  const unsigned char* records;     // 2 big-endian
  const unsigned char* opctl;       // 1 + 443 x n
  const unsigned char* directory;   // 300 characters
  const unsigned char* ide_name;    // 260 characters
};

// Everything outside the logic. The file and name routines take the run time's arguments as
// its C entries do (cobbytefile.h, cobfile.h, cobfname.h, cobextfh.h).
struct FgbOps {
  void* context;  // the calling program's frame
  int (*heap_read)(uint16_t handle, uint32_t offset, uint32_t length, void* buffer);
  // One console line.
  void (*line)(void* context, const char* text, uint32_t length);
  // The environment variable's value into value (length bytes, blank-padded); value untouched
  // when it is absent or empty.
  void (*env)(void* context, const char* name, char* value, uint32_t length);
  // CURRENT-DATE (21 characters), UPPER-CASE of a base-name field (kFgbBaseName) and
  // LOWER-CASE of one character, in place.
  void (*current_date)(void* context, char* date);
  void (*upper)(void* context, char* base_name);
  void (*lower)(void* context, char* character);
  int (*join)(FileNameSplitBlock* block, char* output, const char* path, const char* base,
              const char* extension);
  int (*split)(FileNameSplitBlock* block, char* name);
  int (*locate)(const char* name, const uint8_t* mode, uint8_t* result, uint8_t* exist_flag,
                uint8_t* path_flag);
  int (*create)(const char* name, const uint8_t* access, const uint8_t* deny, uint8_t* device,
                void* handle);
  int (*write)(const void* handle, const uint8_t* offset, const uint8_t* count,
               const uint8_t* flags, const void* buffer);
  int (*close)(const void* handle);
  int (*rename)(const char* old_name, const char* new_name);
  int (*remove)(const char* name);
  int32_t (*extfh)(unsigned char* opcode, unsigned char* block);
  int (*program_lock)();
  int (*program_unlock)();
  // Low storage for the IDE support file's areas, whose addresses go into 4-byte fields.
  void* (*low_alloc)(size_t size);
  bool (*low_free)(void* p);
  bool (*addr32_put)(void* field, const void* p);
  // Whether a name is a plain file (0), another kind of entry (x"3915") or missing (another
  // status): CBL_CHECK_FILE_EXIST.
  int (*check)(const char* name, CblFileInfo* info);
};

// Capacities of the work buffers and tables.
inline constexpr uint32_t kFgbBlockSize = 32768;
inline constexpr uint32_t kFgbPoolSize = 16384;
inline constexpr uint32_t kFgbPointers = 1024;
inline constexpr uint32_t kFgbOpctlPointers = 32;
inline constexpr uint32_t kFgbAddresses = 1024;

// A block under construction: its big-endian length directly in front of it, as it is written.
struct FgbBlock {
  unsigned char length[2];
  unsigned char bytes[kFgbBlockSize];
};

// A pool of text appended behind a block, and the table of the block offsets of the 2-byte
// fields that hold offsets into it until it is appended.
struct FgbPool {
  uint32_t length;
  unsigned char bytes[kFgbPoolSize];
};
template <uint32_t N>
struct FgbPointers {
  uint32_t count;
  uint16_t field[N];
};

// Names of the file being written.
inline constexpr uint32_t kFgbBaseName = 44;
inline constexpr uint32_t kFgbExtension = 4;
inline constexpr uint32_t kFgbJoined = 308;
inline constexpr uint32_t kFgbCreated = 4096;
// The blocks of one call, written under temporary names until the set is whole.
inline constexpr uint32_t kFgbSetBlocks = 4;
struct FgbStaged {
  char name[kFgbCreated + 1];  // the name created, NUL-terminated
  char joined[kFgbJoined];     // the name as the lines show it
  uint32_t joined_length;
  char base[kFgbBaseName];
  char extension[kFgbExtension];
  bool had_file;  // a file of that name was there before
};
// The IDE support file.
inline constexpr uint32_t kFgbFcbSize = 140;
inline constexpr uint32_t kFgbIdeRecord = 14;

struct FgbState {
  bool set_up;
  uint32_t stamp;  // 0 until computed
  char directory[kFgbDirectory];
  uint32_t record_count;  // parameter 3
  // The IDE support file: its block, and its name and record areas in low storage.
  unsigned char fcb[kFgbFcbSize];
  char* ide_name;    // kFgbJoined characters, blank until the file was first opened
  char* ide_record;  // kFgbIdeRecord characters
  // The reader.
  uint16_t handle;
  uint32_t end;
  uint32_t offset;
  bool end_flag;
  mfs::RecordLengths lengths;
  unsigned char area1[mfs::kA1Size];
  unsigned char area2[mfs::kA2Size];
  unsigned char area3[mfs::kA3Size];
  unsigned char area4[mfs::kA4Size];
  // Working pointers into area 4 (offsets), derived after each record.
  uint32_t seg_table, dev_lits, dfld_table, pfk_table, in_lits, out_pool, in_defaults;
  uint32_t dfld_count;   // n
  uint32_t dfld_pages;   // the highest physical page of the record's DFLDs, at least 1
  // Device geometry of the current record.
  uint8_t columns, lines;
  uint16_t screen;
  char device[2];
  // The work buffers.
  FgbBlock message;  // MOD, then MID
  FgbBlock device_block;  // DOF, then DIF
  FgbPool lit, ctl;
  FgbPointers<kFgbPointers> lit_pointers, ctl_pointers;
  FgbPointers<kFgbOpctlPointers> opctl_pointers;
  uint32_t address_count;
  unsigned char addresses[kFgbAddresses][4];
  // The file being written.
  char base[kFgbBaseName];
  char extension[kFgbExtension];
  char joined[kFgbJoined];
  uint32_t joined_length;
  FileNameSplitBlock names;
  // The blocks of the call written so far.
  FgbStaged staged[kFgbSetBlocks];
  uint32_t staged_count;
};

// One call of FMTGENB; answers its return code: 0 done, 8 a buffer, table or record refused,
// 12 a heap read failed, another value a file routine's result.
int32_t fgb_call(FgbState& s, const FgbOps& ops, const FgbParams& params);

// The cancel routine: closes the IDE support file when it is open and frees its areas.
void fgb_cancel(FgbState& s, const FgbOps& ops);
