// The device driver (priority 31, flags 0x21): the device names of the name table below, for which
// the name layer makes the whole name the directory. On Linux:
// - the null device (":BB", "NUL") is /dev/null;
// - the standard streams (":CI", ":CO", ":CE", "ERR", "STDIN", "STDOUT", "STDERR") use the
//   process's descriptors 0, 1 and 2 without owning them; a closed one is the console;
// - "CON" is always the calling thread's console: its reads and writes go through the screen
//   router, so that they share the screen with ACCEPT and DISPLAY;
// - serial ports: "COMn" is /dev/ttyS(n-1); "RDR", "PUN" and "AUX" are /dev/ttyS0. A port keeps
//   the settings the system gives it (stty);
// - printers: ":LP", "LPT", "PRN", "LST" are printer 1, "LPTn" printer n. With lp on PATH the file
//   is a pipe into lp (-s, and -d lptn for n above 1), whose job goes when the file is closed;
//   otherwise the device file lp(n-1) in the device directory, when there is one.
// A terminal reached through a stream row is served through the router as the console is.
//
// Owns every DeviceHandle it allocates; a handle on a standard stream or the console owns no
// descriptor, one opened by name owns its descriptor and, for a printer job, its lp child.
// Locks: console reads and writes hold the thread's lock-record lock for writing around the router
// call; nothing else locks, a handle being used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "rts/io/rtfsys.h"

// One row of the device-name table.
struct OwDeviceRow {
  const char* name;    // upper case; "n" in fourth place stands for any decimal digit
  uint8_t kind;        // kOwDevice*
  uint8_t stream;      // for kOwDeviceStream: descriptor 0, 1 or 2
  uint8_t access;      // kFsRead, kFsWrite, or kFsReadWrite (any)
};

enum : uint8_t {
  kOwDeviceNull,
  kOwDeviceStream,
  kOwDeviceConsole,
  kOwDeviceSerial,
  kOwDevicePrinter,
};

// The 19 device names, in the order they are compared.
inline constexpr OwDeviceRow kOwDeviceNameTable[] = {
    {":BB", kOwDeviceNull, 0, kFsReadWrite},     {":CI", kOwDeviceStream, 0, kFsRead},
    {":CO", kOwDeviceStream, 1, kFsWrite},       {"RDR", kOwDeviceSerial, 0, kFsRead},
    {":LP", kOwDevicePrinter, 0, kFsWrite},      {"CON", kOwDeviceConsole, 0, kFsReadWrite},
    {"LPT", kOwDevicePrinter, 0, kFsWrite},      {"ERR", kOwDeviceStream, 2, kFsWrite},
    {"PRN", kOwDevicePrinter, 0, kFsWrite},      {"LST", kOwDevicePrinter, 0, kFsWrite},
    {"NUL", kOwDeviceNull, 0, kFsReadWrite},     {"PUN", kOwDeviceSerial, 0, kFsWrite},
    {"LPTn", kOwDevicePrinter, 0, kFsWrite},     {"AUX", kOwDeviceSerial, 0, kFsReadWrite},
    {"COMn", kOwDeviceSerial, 0, kFsReadWrite},  {":CE", kOwDeviceStream, 2, kFsWrite},
    {"STDIN", kOwDeviceStream, 0, kFsRead},      {"STDOUT", kOwDeviceStream, 1, kFsWrite},
    {"STDERR", kOwDeviceStream, 2, kFsWrite},
};
static_assert(sizeof kOwDeviceNameTable / sizeof kOwDeviceNameTable[0] == 19);

// The row a name of length bytes stands for, or null: a final ":" is dropped, then one leading
// "\" or "/" skipped; at most 6 characters, compared upper-cased, a fourth-place digit as "n".
// *unit gets the port or printer number (the digit of a "COMn" or "LPTn" name, else 1; 0 for a
// digit 0); unit may be null.
const OwDeviceRow* owdevfs_lookup(const char* text, int length, int* unit);

// Device flags and origins of a handle.
enum : uint32_t {
  kDevFlagDevice = 0x1,   // no positioning
  kDevFlagInput = 0x2,
  kDevFlagOutput = 0x4,
  kDevFlagError = 0x6,
  kDevFlagConsole = 0x8,  // the thread's console: no descriptor
};
inline constexpr int32_t kDevOriginConsole = 100;
inline constexpr int32_t kDevOriginByName = 101;

// Device types: 1 regular file, 2 console (a terminal), 3 any other device or a pipe.
inline constexpr int32_t kDevTypeFile = 1;
inline constexpr int32_t kDevTypeConsole = 2;
inline constexpr int32_t kDevTypeOther = 3;

// An open device.
struct DeviceHandle {
  FsHandle header;       // owdevfs_ops, the driver's static word, the last error
  uint32_t device_flags; // kDevFlag*; 0 for a regular file opened by name
  int32_t origin;        // 0, 1, 2 a standard stream; kDevOriginConsole; kDevOriginByName
  uint32_t mode;         // the open mode
  int fd;                // -1 for the console
  int32_t device_type;   // kDevType*
  pid_t printer_job;     // the lp child of a printer, 0 none
};

extern const FsDriverOps owdevfs_ops;

// The directory of the device files (/dev): tests point it at a directory of their own.
extern const char* owdevfs_dev_dir;

// Init hook (registers the driver) and tidy hook (deregisters it).
void owdevfs_init();
void owdevfs_tidy(ThreadContext* ctx);
