// The device driver (priority 31, flags 0x21): the device names of the name table below, for which
// the name layer makes the whole name the directory. On Linux:
// - the null device (":BB", "NUL") is /dev/null;
// - the standard streams (":CI", ":CO", ":CE", "ERR", "STDIN", "STDOUT", "STDERR") use the
//   process's descriptors 0, 1 and 2 without owning them; a closed one is the console;
// - "CON" is always the calling thread's console: its reads and writes go through the screen
//   router, so that they share the screen with ACCEPT and DISPLAY;
// - serial ports: "COMn" is the device the registry's serial-port map gives that name, else
//   /dev/ttyS(n-1); "RDR", "PUN" and "AUX" are COM1. A port keeps the settings the system gives
//   it (stty). Its read time-out is the port's own time setting (stty time, tenths of a second)
//   and 30 seconds when it has none, counted over the whole read: a read ends with what has come
//   when the time is up;
// - printers: ":LP", "LPT", "PRN", "LST" are printer 1, "LPTn" printer n. With lp on PATH the file
//   is a pipe into lp (-s, and -d lptn for n above 1), whose job goes when the file is closed; a
//   job of which lp did not take every byte fails its writes or its close. Otherwise the file is
//   the device the registry's parallel-port map gives the name, else lp(n-1) in /dev, when there
//   is one; a write to it ends with what the device took after 30 seconds.
// The maps are the values of HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM and
// ...\PARALLEL PORTS: each value's name is a device file, its text the name it has ("COM3", or
// "\DosDevices\LPT2" as the system writes it).
//
// Only the console rows are the console: "CON", and a standard stream on the process's console
// terminal. A port, a printer or a stream on any other terminal is a character device whose bytes
// go to and from that device.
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
  bool job_short;        // lp did not take bytes of the job written so far
  // Ports and printer devices: descriptors in non-blocking mode whose transfers wait with poll,
  // for at most these times (-1: no limit). 0: a plain blocking descriptor.
  int32_t read_time_out_ms;
  int32_t write_time_out_ms;
};

// The time-outs given to a port whose own time setting is 0 and to a printer device.
inline constexpr int32_t kOwPortReadTimeOutMs = 30000;
inline constexpr int32_t kOwPrinterWriteTimeOutMs = 30000;

extern const FsDriverOps owdevfs_ops;

// Reads up to count bytes from a descriptor in non-blocking mode, waiting for each piece with
// poll until count bytes have come, the data end or time_out_ms (-1: no limit) has passed since
// the call: the bytes read, or -1 with errno when the first read failed.
int32_t owdevfs_read_timed(int fd, void* buffer, uint32_t count, int32_t time_out_ms);
// Writes count bytes to a descriptor in non-blocking mode the same way: the bytes written (fewer
// when the time was up or the reader went), or -1 with errno when nothing was written. SIGPIPE is
// held off.
int32_t owdevfs_write_timed(int fd, const void* buffer, uint32_t count, int32_t time_out_ms);

// Init hook (registers the driver) and tidy hook (deregisters it).
void owdevfs_init();
void owdevfs_tidy(ThreadContext* ctx);
