// The printer-redirection driver. See owprntfs.h.
#include "rts/io/owprntfs.h"

#include <cstring>

#include "cobcall.h"
#include "cobwin.h"
#include "rts/core/mmkey.h"
#include "rts/core/owerrno.h"
#include "rts/core/rterror.h"
#include "rts/core/rttune.h"

RT_MODULE_VERSION("owprntfs");

namespace {

constexpr uint16_t kTagHandle = 10033;
constexpr int32_t kPriority = 30;
constexpr int32_t kErrorNoMemory = 20;
// The document title: a 16-bit length in little-endian order, then the text.
constexpr uint8_t kTitle[] = {0x0C, 0x00, 'C', 'o', 'b', 'o', 'l', ' ', 'O', 'u', 't', 'p', 'u', 't'};

constinit FsDriverNode* g_node = nullptr;
int driver_word = 0;

[[noreturn]] void unsupported() { rt_internal_error(200, 0, rt_module_version, __FILE__, __LINE__); }

PrinterHandle* printer(FsHandle* h) { return reinterpret_cast<PrinterHandle*>(h); }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool printer_name(const char* name) {
  if (!rt_config_block.printer_redirection || name == nullptr) return false;
  const size_t n = std::strlen(name);
  if (n != 3 && n != 4) return false;
  char text[4];
  for (size_t i = 0; i < n; ++i) text[i] = upper(name[i]);
  return n == 3 ? std::memcmp(text, "PRN", 3) == 0 || std::memcmp(text, "LPT", 3) == 0
                : std::memcmp(text, "LPT1", 4) == 0;
}

FsHandle* prn_match(FsHandle* handle, const char* directory) {
  if (!printer_name(directory)) return nullptr;
  handle->ops = &owprntfs_ops;
  handle->data = &driver_word;
  return handle;
}

int prn_release(FsHandle* handle) {
  handle->ops = nullptr;
  handle->data = nullptr;
  return 0;
}

int prn_stat(FsHandle*, const char*, FsStatInfo*) { return kOsNotFound; }

// A name or mode it does not take stores 0, so that the switch offers the name to the next
// drivers. A missing routine, or an open the printer library refuses, is 19 with nothing made.
FsHandle* prn_open(FsHandle*, const char* name, uint32_t mode, int32_t* error) {
  if (!printer_name(name) || (mode & kFsAccessMask) != kFsWrite) {
    *error = kOsOk;
    return nullptr;
  }
  *error = kOsNotFound;
  auto open = reinterpret_cast<PcPrinterOpen>(cobgetfuncaddr(0, "PC_PRINTER_OPEN"));
  auto close = reinterpret_cast<PcPrinterClose>(cobgetfuncaddr(0, "PC_PRINTER_CLOSE"));
  auto write = reinterpret_cast<PcPrinterWrite>(cobgetfuncaddr(0, "PC_PRINTER_WRITE"));
  if (open == nullptr || close == nullptr || write == nullptr) return nullptr;
  auto* p = static_cast<PrinterHandle*>(
      mm_alloc(sizeof(PrinterHandle), nullptr, nullptr, 1, kTagHandle));
  if (p == nullptr) {
    *error = kErrorNoMemory;
    return nullptr;
  }
  uint32_t handle = 0;
  if (open(&handle, kTitle, 0, 0) != 0) {
    mm_free(p, nullptr, 0);
    return nullptr;
  }
  pc_printer_redirect_call(handle);
  p->header.ops = &owprntfs_ops;
  p->header.data = &driver_word;
  p->header.last_error = kOsOk;
  p->printer = handle;
  p->write = write;
  p->close = close;
  *error = kOsOk;
  return &p->header;
}

// A print job the library could not finish answers a broken pipe, as the device driver's close
// does for an lp that failed: what was written did not reach the printer.
int prn_close(FsHandle* handle) {
  PrinterHandle* p = printer(handle);
  const int32_t status = p->close(&p->printer);
  std::memset(p, 0, sizeof *p);
  mm_free(p, nullptr, 0);
  return status == 0 ? kOsOk : kOsBrokenPipe;
}

// The printer library's status is no OsErrorCode, so a failed write is not kept as the last error:
// it is a write that took nothing (no error noted), as a write into a broken pipe is.
int32_t prn_write(FsHandle* handle, const void* buffer, uint32_t count) {
  PrinterHandle* p = printer(handle);
  const int32_t status = p->write(&p->printer, buffer, count);
  p->header.last_error = kOsOk;
  return status == 0 ? static_cast<int32_t>(count) : 0;
}

uint32_t prn_seek(FsHandle* handle, uint32_t, uint32_t, uint64_t* position, int) {
  if (position) *position = ~uint64_t{0};
  handle->last_error = kOsNotFound;
  return ~uint32_t{0};
}

int prn_info(FsHandle* handle, FsStatInfo* info) {
  info->size_low = info->size_high = 0;
  info->kind = kFsKindCharacter;
  handle->last_error = kOsNotFound;
  return 0;
}

int prn_dir_scan(FsHandle*, FsScan**, FileNameRecord*, uint32_t, char*, FsStatInfo*) { return 2; }

}  // namespace

constinit const FsDriverOps owprntfs_ops{
    .match = prn_match,
    .release = prn_release,
    .redirect = FsUnsupported<unsupported, decltype(FsDriverOps::redirect)>::call,
    .flags_of = nullptr,
    .translate = nullptr,
    .stat = prn_stat,
    .open = prn_open,
    .close = prn_close,
    .read = FsUnsupported<unsupported, decltype(FsDriverOps::read)>::call,
    .write = prn_write,
    .seek = prn_seek,
    .lock = FsUnsupported<unsupported, decltype(FsDriverOps::lock)>::call,
    .unlock = FsUnsupported<unsupported, decltype(FsDriverOps::unlock)>::call,
    .info = prn_info,
    .set_size = FsUnsupported<unsupported, decltype(FsDriverOps::set_size)>::call,
    .flush = FsUnsupported<unsupported, decltype(FsDriverOps::flush)>::call,
    .dir_scan = prn_dir_scan,
    .flags = kFsDriverSystemObjects,
};

void owprntfs_init() { g_node = rt_fsys_register(&owprntfs_ops, kPriority); }

void owprntfs_tidy(ThreadContext*) {
  if (g_node) rt_fsys_deregister(g_node);
  g_node = nullptr;
}
