// Directory scans. See rtdscan.h.
#include "rts/io/rtdscan.h"

#include <algorithm>
#include <cstring>

#include "cobdscan.h"
#include "rts/core/mmkey.h"
#include "rts/core/owossp.h"
#include "rts/core/owtime.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rtsymon.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"

RT_MODULE_VERSION("rtdscan");

namespace {

constexpr uint16_t kTagHandle = 254;
constexpr uint16_t kTagNameCopy = 256;
constexpr uint16_t kTagTable = 10014;

constexpr size_t kNameLimit = 260;  // a name this long or longer cannot be split
constexpr uint32_t kRequestAll = 15;

// Scan flags of CBL_DIR_SCAN_START.
constexpr uint32_t kScanNoEscapes = 0x1;
constexpr uint32_t kScanDirectory = 0x2;

// Results of CBL_DIR_SCAN_READ.
constexpr int kReadEntry = 0;
constexpr int kReadNoMore = 3;
constexpr int kReadError = 127;

// Attributes of a CBL_DIR_SCAN_READ entry.
constexpr uint32_t kEntryFile = 1;
constexpr uint32_t kEntryDirectory = 2;
constexpr uint32_t kEntryOther = 4;
constexpr uint32_t kEntryReadable = 0x8;
constexpr uint32_t kEntryWritable = 0x10;
constexpr uint32_t kEntryHidden = 0x20;
constexpr uint8_t kDaylightUnknown = 0xFF;

// x"91": the selection bit that asks the driver to select by attribute bits, and the attribute
// bits an entry record carries.
constexpr uint32_t kSelectByAttributes = 0x80000000u;
constexpr uint32_t kX91Attributes = kFsAttrReadOnly | kFsAttrHidden | kFsAttrSystem |
                                    kFsAttrDirectory | kFsAttrArchive;
constexpr size_t kX91NameOffset = 9;

// --- Scans of CBL_DIR_SCAN_START -----------------------------------------------------------------

struct DirScanHandle {
  DirScanHandle* next;
  DirScanHandle* prev;
  FsScan* scan;             // null until the first read, and after one that found nothing
  char* name;               // the name as given: 2-byte native length, the text, a NUL
  uint32_t selection;       // the driver's attribute selection
  FileNameRecord* pattern;  // owns a copy of the pattern text
  bool started;             // the first read asked the driver for its scan
};

// The open scans, between two sentinels. The monitor guards the links.
struct ScanList {
  DirScanHandle head;
  DirScanHandle tail;
  Monitor* monitor;
};
constinit ScanList scans{{&scans.tail, nullptr, nullptr, nullptr, 0, nullptr, false},
                         {nullptr, &scans.head, nullptr, nullptr, 0, nullptr, false},
                         nullptr};

// The open scan whose address is handle, or null. Compares addresses only: a handle that is not
// on the list is never dereferenced. The caller holds the list monitor.
DirScanHandle* find_open(const void* handle) {
  for (DirScanHandle* h = scans.head.next; h != &scans.tail; h = h->next) {
    if (h == handle) return h;
  }
  return nullptr;
}

void link_first(DirScanHandle* h) {
  h->next = scans.head.next;
  h->prev = &scans.head;
  h->next->prev = h;
  scans.head.next = h;
}

void unlink(DirScanHandle* h) {
  h->prev->next = h->next;
  h->next->prev = h->prev;
  h->next = h->prev = nullptr;
}

// Ends the driver scan (its result does not matter: the object is gone either way) and frees an
// unlinked handle with all it owns.
void free_handle(DirScanHandle* h) {
  if (h->scan != nullptr) rt_fsys_scan_end(h->scan);
  rt_fname_free(h->pattern);
  mm_free(h->name, nullptr, 0);
  mm_free(h, nullptr, 0);
}

// Builds the search pattern of name into out (kNameLimit bytes): a directory gets "/*" (no "/"
// when it ends in a separator) and adds kScanDirectory to *flags; a name without a separator is
// looked for in the current directory. False when the pattern does not fit.
bool cb_dir_scan_pattern(const char* name, char* out, uint32_t* flags) {
  const size_t n = std::strlen(name);
  // A name this long cannot be split, which the directory test would do first.
  if (n >= kNameLimit) return false;
  const char* prefix = "";
  const char* suffix = "";
  if (rt_fsys_is_directory(name)) {
    suffix = n > 0 && (name[n - 1] == '/' || name[n - 1] == '\\') ? "*" : "/*";
    *flags |= kScanDirectory;
  } else if (std::strpbrk(name, "/\\") == nullptr) {
    prefix = "./";
  }
  const size_t pl = std::strlen(prefix);
  const size_t sl = std::strlen(suffix);
  if (pl + n + sl >= kNameLimit) return false;
  std::memcpy(out, prefix, pl);
  std::memcpy(out + pl, name, n);
  std::memcpy(out + pl + n, suffix, sl + 1);
  return true;
}

// The driver's selection for the attribute flags of CBL_DIR_SCAN_START.
uint32_t cb_dir_scan_attr(uint32_t attributes) {
  uint32_t selection = 0;
  if (attributes & 0x1) selection |= 0x1;
  if (attributes & 0x2) selection |= 0x2;
  if (attributes & 0x4) selection |= 0x38;
  return selection;
}

template <typename T>
void put_native(uint8_t* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

// Writes one entry. The driver reports an object that is neither a regular file nor a directory
// with the system attribute; such an entry is of the other kind.
void cb_dir_scan_entry(CblDirScanEntry* entry, const char* name, const FsStatInfo& info) {
  auto* bytes = reinterpret_cast<uint8_t*>(entry);
  uint32_t attributes = kEntryReadable;
  if (info.attributes & kFsAttrDirectory) attributes |= kEntryDirectory;
  else if (info.kind == kFsKindFile && !(info.attributes & kFsAttrSystem)) attributes |= kEntryFile;
  else attributes |= kEntryOther;
  if (!(info.attributes & kFsAttrReadOnly)) attributes |= kEntryWritable;
  if (info.attributes & kFsAttrHidden) attributes |= kEntryHidden;
  put_native(entry->attributes, attributes);

  struct tm local {};
  if (ow_filetime_to_tm(fs_join64(info.time_low, info.time_high), &local) == nullptr) {
    local = tm{};
  }
  put_native(entry->year, static_cast<int32_t>(local.tm_year));
  put_native(entry->month, static_cast<uint16_t>(local.tm_mon));
  put_native(entry->day, static_cast<uint16_t>(local.tm_mday));
  put_native(entry->hour, static_cast<uint16_t>(local.tm_hour));
  put_native(entry->minute, static_cast<uint16_t>(local.tm_min));
  put_native(entry->second, static_cast<uint16_t>(local.tm_sec));
  put_native(entry->hundredths, uint16_t{0});
  entry->daylight = kDaylightUnknown;
  put_native(entry->size_low, info.size_low);
  put_native(entry->size_high, info.size_high);

  uint16_t field;
  std::memcpy(&field, entry->name_size, sizeof field);
  gp_cname_to_cobol(name, -1, reinterpret_cast<char*>(bytes + sizeof *entry), field);
}

int cb_dir_scan_result(int driver_result) {
  switch (driver_result) {
    case 0: return kReadEntry;
    case 1: return kReadNoMore;
    default: return kReadError;
  }
}

// --- The x"91" handle table ----------------------------------------------------------------------

constexpr int32_t kTableGrowth = 32;
constexpr int32_t kIndexLimit = 0xFFFF;  // handles are two bytes

struct ScanSlot {
  FsScan* scan;       // null when free
  int32_t next_free;  // the next slot of the free chain, -1 at its end
};

// The monitor guards every other field.
struct ScanHandleTable {
  ScanSlot* slots;   // null until the first slot is taken
  int32_t capacity;
  int32_t highest;   // the highest index handed out; 0 while none was
  int32_t free_head; // -1 when the chain is empty
  Monitor* monitor;
};
constinit ScanHandleTable table{nullptr, 0, 0, -1, nullptr};

// Stores scan in a slot: the index, or -1 when no index is left or the table cannot grow.
int32_t ow_dscan_slot_alloc(FsScan* scan) {
  MonitorHold hold(table.monitor, true);
  int32_t index;
  if (table.free_head >= 0) {
    index = table.free_head;
    table.free_head = table.slots[index].next_free;
  } else {
    if (table.highest >= kIndexLimit) return -1;
    if (table.highest + 1 >= table.capacity) {
      const int32_t capacity = table.capacity + kTableGrowth;
      const size_t bytes = static_cast<size_t>(capacity) * sizeof(ScanSlot);
      auto* slots = static_cast<ScanSlot*>(
          table.slots ? mm_realloc(table.slots, bytes, 0)
                      : mm_alloc(bytes, nullptr, nullptr, 0, kTagTable));
      if (slots == nullptr) return -1;
      std::fill(slots + table.capacity, slots + capacity, ScanSlot{nullptr, -1});
      table.slots = slots;
      table.capacity = capacity;
    }
    index = ++table.highest;
  }
  table.slots[index] = ScanSlot{scan, -1};
  return index;
}

// The scan in a slot; null for a free slot or an index outside the table.
FsScan* ow_dscan_slot_get(int32_t index) {
  MonitorHold hold(table.monitor, false);
  if (index < 0 || index >= table.capacity) return nullptr;
  return table.slots[index].scan;
}

// Frees a slot and returns the scan it held; null (nothing changed) for a free slot or an index
// outside the table. Taking and freeing under one hold lets only one caller have the scan.
FsScan* ow_dscan_slot_free(int32_t index) {
  MonitorHold hold(table.monitor, true);
  if (index < 0 || index >= table.capacity || table.slots[index].scan == nullptr) return nullptr;
  FsScan* scan = table.slots[index].scan;
  table.slots[index] = ScanSlot{nullptr, table.free_head};
  table.free_head = index;
  return scan;
}

// --- x"91" entries -------------------------------------------------------------------------------

int32_t get_handle(const uint8_t* handle) { return int32_t{handle[0]} << 8 | handle[1]; }

// The DOS date and time of a file time in local time; false, both 0, when it has none (before
// 1980 or after 2107).
bool dos_date_time(uint64_t file_time, uint16_t* date, uint16_t* time) {
  struct tm t;
  *date = *time = 0;
  if (ow_filetime_to_tm(file_time, &t) == nullptr || t.tm_year < 80 || t.tm_year > 207) {
    return false;
  }
  *date = static_cast<uint16_t>((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
  *time = static_cast<uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
  return true;
}

void put_x91_entry(uint8_t* area, size_t size, const char* name, const FsStatInfo& info) {
  uint8_t fixed[kX91NameOffset];
  uint16_t date, time;
  dos_date_time(fs_join64(info.time_low, info.time_high), &date, &time);
  fixed[0] = static_cast<uint8_t>(info.attributes & kX91Attributes);
  rt_put_be16(fixed + 1, time);
  rt_put_be16(fixed + 3, date);
  rt_put_be32(fixed + 5, info.size_low);
  std::memcpy(area, fixed, std::min(size, sizeof fixed));
  if (size <= kX91NameOffset) return;
  // Without a limit of its own the name takes at most kNameLimit bytes.
  const size_t field = size - kX91NameOffset;
  gp_cname_to_cobol(name, -1, reinterpret_cast<char*>(area + kX91NameOffset),
                    field < kNameLimit ? static_cast<int>(field) : -1);
}

}  // namespace

// --- CBL_DIR_SCAN_START, _READ, _END -------------------------------------------------------------

int CBL_DIR_SCAN_START(void** handle, const uint8_t* name, uint32_t attributes, uint32_t flags) {
  uint16_t length;
  std::memcpy(&length, name, sizeof length);
  const char* text = reinterpret_cast<const char*>(name + sizeof length);
  const size_t n = length != 0 ? length : std::strlen(text);

  auto* h = static_cast<DirScanHandle*>(
      mm_alloc(sizeof(DirScanHandle), nullptr, nullptr, 1, kTagHandle));
  if (h == nullptr) return 1;
  h->name = static_cast<char*>(mm_alloc(sizeof length + n + 1, nullptr, nullptr, 0, kTagNameCopy));
  if (h->name == nullptr) {
    free_handle(h);
    return 1;
  }
  const auto stored = static_cast<uint16_t>(n);
  std::memcpy(h->name, &stored, sizeof stored);
  std::memcpy(h->name + sizeof stored, text, n);
  h->name[sizeof stored + n] = '\0';

  char pattern[kNameLimit];
  int error = 0;
  if (!cb_dir_scan_pattern(h->name + sizeof stored, pattern, &flags) ||
      (h->pattern = rt_fname_parse(pattern, -1, &error, kParseCopy)) == nullptr) {
    free_handle(h);
    return 1;
  }
  if (flags & kScanDirectory) h->pattern->flags |= kFnameStarAdded;
  if (!(flags & kScanNoEscapes)) h->pattern->flags |= kFnamePattern;
  h->selection = cb_dir_scan_attr(attributes);
  {
    MonitorHold hold(scans.monitor, true);
    link_first(h);
  }
  *handle = h;
  return 0;
}

int CBL_DIR_SCAN_READ(void* handle, CblDirScanEntry* entry) {
  MonitorHold hold(scans.monitor, false);
  DirScanHandle* h = find_open(handle);
  if (h == nullptr) return kReadError;
  char name[kNameLimit];
  FsStatInfo info{};
  info.request = kRequestAll;
  int rc;
  if (h->scan != nullptr) {
    rc = rt_fsys_scan_next(h->scan, name, &info);
  } else if (h->started) {
    // The first read found nothing or failed, so no driver scan is left to read. Starting one
    // again would answer "no more" for ever, or list entries that came later.
    rc = 2;
  } else {
    h->started = true;
    rc = rt_fsys_dir_scan(&h->scan, h->pattern, h->selection, name, &info);
  }
  if (rc == 0) cb_dir_scan_entry(entry, name, info);
  return cb_dir_scan_result(rc);
}

int CBL_DIR_SCAN_END(void* handle) {
  DirScanHandle* h;
  {
    MonitorHold hold(scans.monitor, true);
    h = find_open(handle);
    if (h == nullptr) return 2;
    unlink(h);
  }
  free_handle(h);
  return 0;
}

// --- x"91" ---------------------------------------------------------------------------------------

int ow_dscan_first(uint8_t* handle, const char* name_field, uint8_t attributes, uint8_t* entry,
                   size_t entry_size) {
  char pattern[kNameLimit];
  if (gp_cobol_to_cname(name_field, -1, pattern, sizeof pattern, 0) == 0) return 2;
  int error = 0;
  FileNameRecord* record = rt_fname_parse(pattern, -1, &error, 0);
  if (record == nullptr) return 2;
  FsScan* scan = nullptr;
  char name[kNameLimit];
  FsStatInfo info{};
  info.request = kRequestAll;
  const int rc = rt_fsys_dir_scan(&scan, record, kSelectByAttributes | attributes, name, &info);
  rt_fname_free(record);
  if (rc != 0) return rc;
  const int32_t index = ow_dscan_slot_alloc(scan);
  if (index < 0) {
    rt_fsys_scan_end(scan);
    return 2;
  }
  rt_put_be16(handle, static_cast<uint32_t>(index));
  put_x91_entry(entry, entry_size, name, info);
  return 0;
}

int ow_dscan_next(uint8_t* handle, uint8_t* entry, size_t entry_size) {
  const int32_t index = get_handle(handle);
  FsScan* scan = ow_dscan_slot_get(index);
  if (scan == nullptr) return 2;
  char name[kNameLimit];
  FsStatInfo info{};
  info.request = kRequestAll;
  const int rc = rt_fsys_scan_next(scan, name, &info);
  if (rc == 0) {
    put_x91_entry(entry, entry_size, name, info);
    return 0;
  }
  if (rc != 1) return 2;
  if (FsScan* taken = ow_dscan_slot_free(index)) rt_fsys_scan_end(taken);
  rt_put_be16(handle, 0);
  return 1;
}

int ow_dscan_end(uint8_t* handle) {
  // The driver's end frees its scan whatever it answers, so the slot is freed in any case: a
  // slot left holding the freed scan would be used again by the next call with this handle.
  FsScan* scan = ow_dscan_slot_free(get_handle(handle));
  if (scan == nullptr) return 2;
  const int rc = rt_fsys_scan_end(scan);
  rt_put_be16(handle, 0);
  return rc == 0 ? 0 : 2;
}

int ow_dscan_find_one(const char* name_field, uint8_t attributes, uint8_t* entry,
                      size_t entry_size) {
  uint8_t handle[2] = {0, 0};
  const int rc = ow_dscan_first(handle, name_field, attributes, entry, entry_size);
  return rc != 0 ? rc : ow_dscan_end(handle);
}

int ow_disk_free_space(uint8_t* block) {
  OwDiskSpaceBlock space{};
  space.version = 0;
  space.size = sizeof space;
  if (ow_disk_space(0, nullptr, &space) != 0) return 3;
  auto clamp = [](uint32_t low, uint32_t high) {
    return high != 0 ? UINT32_MAX : low;
  };
  rt_put_be32(block, clamp(space.available_low, space.available_high));
  rt_put_be32(block + 4, clamp(space.total_low, space.total_high));
  return 0;
}

// --- Start-up and shut-down ----------------------------------------------------------------------

void rt_dscan_init() {
  rt_monitor_create(&scans.monitor, 0);
  rt_monitor_create(&table.monitor, 0);
}

void rt_dscan_tidy(ThreadContext*) {
  {
    MonitorHold hold(scans.monitor, true);
    while (scans.head.next != &scans.tail) {
      DirScanHandle* h = scans.head.next;
      unlink(h);
      free_handle(h);
    }
  }
  {
    MonitorHold hold(table.monitor, true);
    for (int32_t i = 0; i < table.capacity; ++i) {
      if (table.slots[i].scan != nullptr) rt_fsys_scan_end(table.slots[i].scan);
    }
    mm_free(table.slots, nullptr, 0);
    table = ScanHandleTable{nullptr, 0, 0, -1, table.monitor};
  }
  rt_monitor_destroy(&scans.monitor, kMonNoError);
  rt_monitor_destroy(&table.monitor, kMonNoError);
}
