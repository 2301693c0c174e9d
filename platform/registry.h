// The registry: a file-backed store of keys and named, typed values, one text file per hive in the
// registry-export format:
//
//   [HKEY_LOCAL_MACHINE\Software\Veltranique\Environment]
//   "NAME"="text"            a string (\" and \\ escaped)
//   "NAME"=dword:0000000a    a 32-bit number
//   "NAME"=hex(2):41,00,00,00   an expandable string: UTF-16LE bytes ending 00,00
//   "NAME"=hex:01,02         binary data
//   @="text"                 the key's default value (empty name)
//
// Hives live in $ZK_REGISTRY_DIR/HKLM.reg and HKCU.reg (without ZK_REGISTRY_DIR,
// /etc/veltranique/registry/HKLM.reg and ${XDG_CONFIG_HOME:-~/.config}/veltranique/registry/HKCU.reg).
// A missing file is an empty hive; a hive with a malformed line reads as empty, with one message
// naming file and line on the standard error stream. Key and value names are compared without
// regard to case and keep their case; subkeys and values enumerate in file order. Texts are UTF-8.
// A hive file is read as UTF-8 (a leading byte-order mark is skipped), or as UTF-16LE when it
// starts with the bytes FF FE, the form registry editors export by default; UTF-16 text that does
// not decode (an odd byte count, a lone surrogate) is a malformed hive. Writers write UTF-8.
//
// Readers take a snapshot of the hive when they open a key. Writers take an open-file-description
// lock on a lock file beside the hive, write an owner-only temporary file created exclusively in
// the same directory, flush it to disk and rename it over the hive, so a failed write never loses
// a hive. Results are the system's usual codes: 0 done, 2 not found, 5 access denied, 234 more
// data (a buffer too small; the size needed is stored), 259 no more items.
#pragma once

#include <cstddef>
#include <cstdint>

enum RegHive : int { kRegLocalMachine = 0, kRegCurrentUser = 1 };

enum : int {
  kRegOk = 0,
  kRegNotFound = 2,
  kRegAccessDenied = 5,
  kRegMoreData = 234,
  kRegNoMoreItems = 259,
};

enum : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
};

struct RegKey;

// Opens the key at path (components separated by "\") in a hive. *out gets the key.
int reg_open_key(RegHive hive, const char* path, RegKey** out);
// Opens a subkey (a path relative to key).
int reg_open_subkey(RegKey* key, const char* path, RegKey** out);
void reg_close_key(RegKey* key);

// The name of subkey number index, in file order. *name_size is the buffer's size on entry and the
// name's length (without NUL) on return; 234 when the buffer cannot hold name and NUL.
int reg_enum_key(RegKey* key, uint32_t index, char* name, size_t* name_size);

// Value number index: its name (as for reg_enum_key), its type and its data. *data_size is the
// buffer's size on entry and the data's size on return; strings come with their NUL. 234 when
// either buffer is too small (the sizes needed are stored). data may be null to ask the size.
int reg_enum_value(RegKey* key, uint32_t index, char* name, size_t* name_size, uint32_t* type,
                   unsigned char* data, size_t* data_size);

// The value of that name ("" for the default value), as reg_enum_value gives it.
int reg_query_value(RegKey* key, const char* name, uint32_t* type, unsigned char* data,
                    size_t* data_size);

// Writers: create the key at path (with any missing parents); set or delete a value under it.
// Strings are given with or without their NUL; an expandable string is stored as hex(2).
int reg_create_key(RegHive hive, const char* path);
int reg_set_value(RegHive hive, const char* path, const char* name, uint32_t type,
                  const void* data, size_t size);
int reg_delete_value(RegHive hive, const char* path, const char* name);
// Deletes the key at path with every subkey and value below it, in one locked write: 0, 2 when
// the key does not exist, 5 for the hive's root (an empty path) or a refused write.
int reg_delete_key(RegHive hive, const char* path);

// The file of a hive (for messages and tests).
const char* reg_hive_file(RegHive hive);
