// The printer-redirection driver (priority 30, flags 0x1): while printer_redirection is on, the
// printer names "PRN", "LPT" and "LPT1" opened for writing go to the printer-support routines
// PC_PRINTER_OPEN, PC_PRINTER_WRITE and PC_PRINTER_CLOSE, looked up by name on every open (the
// loader serves them from cobspool when no other module exports them). A name it refuses goes on
// to the pipe, device and disk drivers.
//
// Owns every PrinterHandle it allocates, and the printer each holds until close. Locks: none; a
// handle is used by one thread at a time.
#pragma once

#include <cstdint>

#include "rts/io/rtfsys.h"

// The printer-support routines.
using PcPrinterOpen = int32_t (*)(uint32_t* printer, const void* title, int32_t, int32_t);
using PcPrinterWrite = int32_t (*)(uint32_t* printer, const void* buffer, uint32_t count);
using PcPrinterClose = int32_t (*)(uint32_t* printer);

// An open printer.
struct PrinterHandle {
  FsHandle header;  // owprntfs_ops, the driver's static word, the last error (PC_PRINTER_WRITE's)
  uint32_t flags;   // 0
  uint32_t printer; // what PC_PRINTER_OPEN filled in
  PcPrinterWrite write;
  PcPrinterClose close;
};

extern const FsDriverOps owprntfs_ops;

// Init hook (registers the driver) and tidy hook (deregisters it).
void owprntfs_init();
void owprntfs_tidy(ThreadContext* ctx);
