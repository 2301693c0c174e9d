// Program libraries. See ldlbr.h.
//
// The directory is read through a window of 1024 bytes. The walk collects the live entries before
// anything is allocated, so that the library's block is sized from what the file holds rather than
// from the header's counts, and a chain that loops or runs past the file is an error instead of a
// hang or an overrun.
#include "rts/loader/ldlbr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_set>
#include <vector>

#include "rts/core/mmkey.h"
#include "rts/core/owinstal.h"
#include "rts/core/owtime.h"
#include "rts/core/rtbytes.h"
#include "rts/core/rterror.h"
#include "rts/core/rtresrce.h"
#include "rts/core/rtsymon.h"
#include "rts/core/rtthred.h"
#include "rts/core/rttrace.h"
#include "rts/core/thrareas.h"
#include "rts/io/rtfname.h"
#include "rts/io/rtfsys.h"
#include "rts/loader/lddisk.h"
#include "rts/loader/ldfindp.h"
#include "rts/loader/ldgnt.h"
#include "rts/loader/ldtable.h"
#include "rts/loader/svarea.h"
#include "rts/loader/svevent.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xestate.h"

RT_MODULE_VERSION("ldlbr");

void (*ld_lbr_change_hook)(ThreadContext* ctx) = nullptr;
void (*ld_lbr_size_hook)(ThreadContext* ctx) = nullptr;

namespace {

constexpr uint32_t kLbrTypeWord = 0x4C425200;  // "LBR"
constexpr uint32_t kHeaderWord1 = 0x56656C74;  // the signature's first 8 bytes
constexpr uint32_t kHeaderWord2 = 0x72616E69;
constexpr int32_t kPriority = 64;

// The file: the header fields, and a directory entry's fixed part.
constexpr uint32_t kWindowSize = 1024;
constexpr uint32_t kHeaderMinimum = 166;
constexpr size_t kBlockSizeAt = 144, kDirectoryShortAt = 148, kFirstEntryAt = 150,
                 kMemberCountAt = 154;
constexpr uint32_t kEntryFixed = 19;
constexpr uint8_t kEntryAliasFlag = 0x1, kEntryDeletedFlag = 0x2;

constexpr uint16_t kTagLibrary = 220;
// With the callback bit: a call of the library's name reaches library_called with the record.
constexpr uint32_t kLibraryFlags = 0x42050202 | kEntryCallback;
constexpr uint32_t kMemberFlags = 0x2050206;
constexpr uint32_t kTraceOpened = 38, kTraceClosed = 39;
constexpr int kErrNoMemory = 105, kErrBadFile = 200, kErrNoSearcher = 107, kErrNotFound = 173,
              kErrNameTooLong = 188;
constexpr int kServerDataLine = 627;
constexpr int kListStart = 0, kListBlockEnd = 3;
constexpr uint32_t kList0Trace = 19, kBlockEndTrace = 18, kBlockEndPriority = 300;

LoaderExtension* g_formats[2] = {};
// The open libraries, most recent first, and the bytes of their paths (each with its NUL); both
// under the entry-table lock.
LbrLibrary* g_open = nullptr;
uint64_t g_names_total = 0;

void set_error(LoadStatus* status, int error, const char* second = nullptr) {
  status->status = kLoadError;
  status->rts_error = error;
  if (second) gp_name_copy_trunc(status->second_name, second, kLoadNameSize, 1);
}

void close_file(FsHandle*& file) {
  if (file) file->ops->close(file);
  file = nullptr;
}

// The library file through a window of 1024 bytes.
class Window {
 public:
  explicit Window(FsHandle* file) : file_(file) {}
  // Reads the window at offset; answers the bytes read.
  uint32_t load(uint64_t offset) {
    start_ = offset;
    got_ = 0;
    uint64_t position = 0;
    file_->ops->seek(file_, fs_low(offset), fs_high(offset), &position, 0);
    if (position != offset) return 0;
    while (got_ < kWindowSize) {
      const int32_t n = file_->ops->read(file_, bytes_ + got_, kWindowSize - got_);
      if (n <= 0) break;
      got_ += static_cast<uint32_t>(n);
    }
    return got_;
  }
  // The length bytes at offset, a new window read when this one does not hold them all; null
  // when the file does not.
  const uint8_t* cover(uint64_t offset, uint32_t length) {
    if (!holds(offset, length)) load(offset);
    return holds(offset, length) ? bytes_ + (offset - start_) : nullptr;
  }
  const uint8_t* bytes() const { return bytes_; }

 private:
  bool holds(uint64_t offset, uint32_t length) const {
    return offset >= start_ && offset - start_ + length <= got_;
  }
  FsHandle* file_;
  uint64_t start_ = 0;
  uint32_t got_ = 0;
  uint8_t bytes_[kWindowSize];
};

// The size of the open file, or 0 when it cannot be had.
uint64_t file_size(FsHandle* file) {
  uint64_t end = 0;
  const uint32_t low = file->ops->seek(file, 0, 0, &end, 2);
  return low == UINT32_MAX && fs_low(end) != UINT32_MAX ? 0 : end;
}

// One live directory entry as the walk found it.
struct Walked {
  std::string name;
  bool alias;
  uint32_t block_offset;
  uint32_t length;
  uint16_t time;
  uint16_t date;
};

// Walks the chain from first until count live entries are found, deleted ones skipped uncounted.
// Answers 0, or 200 for an entry the file does not hold whole and for a chain that revisits an
// entry or takes more steps than the file can hold entries.
int walk_directory(Window& window, uint64_t first, uint32_t count, uint64_t size,
                   std::vector<Walked>* out) {
  std::unordered_set<uint64_t> seen;
  const uint64_t max_steps = size / kEntryFixed;
  uint64_t at = first;
  for (uint64_t steps = 0; out->size() < count; ++steps) {
    if (steps >= max_steps || !seen.insert(at).second) return kErrBadFile;
    const uint8_t* e = window.cover(at, kEntryFixed);
    if (!e) return kErrBadFile;
    const uint8_t name_length = e[18];
    e = window.cover(at, kEntryFixed + name_length);
    if (!e) return kErrBadFile;
    const uint8_t flags = e[17];
    if (!(flags & kEntryDeletedFlag)) {
      out->push_back({std::string(reinterpret_cast<const char*>(e + kEntryFixed), name_length),
                      (flags & kEntryAliasFlag) != 0, rt_get_be32(e + 4), rt_get_be32(e + 8),
                      rt_get_be16(e + 12), rt_get_be16(e + 14)});
    }
    at = rt_get_be32(e);
  }
  return 0;
}

// The file time of a directory entry's local DOS date and time; 0 when it names none.
uint64_t dos_file_time(uint16_t time, uint16_t date) {
  struct tm local{};
  local.tm_sec = (time & 0x1F) * 2;
  local.tm_min = (time >> 5) & 0x3F;
  local.tm_hour = time >> 11;
  local.tm_mday = date & 0x1F;
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_year = (date >> 9) + 80;
  local.tm_isdst = -1;
  uint64_t file_time = 0;
  return ow_tm_to_filetime(&local, &file_time) ? file_time : 0;
}

// A member's name as parsed: the base in table form, its extension lower-cased, and the base as
// the file writes it.
struct ParsedName {
  std::string table;
  std::string extension;
  std::string base;
};
bool parse_member_name(const std::string& raw, ParsedName* out, int* error) {
  FileNameRecord* r = rt_fname_parse(raw.data(), static_cast<int>(raw.size()), error,
                                     kParseCobol | kParseUpper | kParseSplit);
  if (!r) return false;
  char table[kEntryNameMax + 1];
  bool folded = false;
  const int length = ld_name_table_form(r->base, table, &folded);
  if (length <= 0) {
    *error = length < 0 ? kErrNameTooLong : 104;
    rt_fname_free(r);
    return false;
  }
  out->table.assign(table, static_cast<size_t>(length));
  out->extension.assign(r->extension, static_cast<size_t>(r->extension_length));
  out->base.assign(r->base, static_cast<size_t>(r->base_length));
  rt_fname_free(r);
  return true;
}

EntryRecord* open_answer(LbrLibrary* library, bool find_only);

// A call of an open library's name (a callback entry: the loader hands it the record): it runs what
// the call that opened the library ran, the member of the library's base name, loaded when it is
// not yet; a library without one holds no program of its own name.
int32_t library_called(ThreadContext* ctx, EntryRecord* entry, int32_t count, void* const* args) {
  if (!ctx) ctx = rt_thread_context();
  EntryRecord* answer = open_answer(reinterpret_cast<LbrLibrary*>(entry), false);
  if (answer == entry) zKt_execerr(kErrNotFound);
  EntryRecord* program;
  {
    LdTableLock hold;
    program = reinterpret_cast<LbrMember*>(answer)->program;
  }
  LoadStatus status{};
  if (!program) program = ld_lbr_member_load(ctx, answer, nullptr, &status);
  if (!program) rt_load_error_raise(&status);
  ThreadCallState* cs = xe_call_state(ctx);
  const CallDescriptor* pending = cs->pending_count;
  cs->pending_count = nullptr;
  return xe_call_c_entry(ld_call_target(ctx, program, program->name, 0), count, args, pending,
                         cs->chain_head);
}

int library_cancel(ThreadContext* ctx, void* entry, int) {
  return ld_lbr_close(ctx, reinterpret_cast<LbrLibrary*>(entry));
}

void* library_step(ThreadContext*, EntryRecord* entry, void* cursor) {
  auto* library = reinterpret_cast<LbrLibrary*>(entry);
  if (library->member_count == 0) return nullptr;
  if (!cursor) return library->members;
  auto* next = static_cast<LbrMember*>(cursor) + 1;
  return next < library->members + library->member_count ? next : nullptr;
}

char* library_file_name(EntryRecord* entry, char* buffer) {
  return gp_name_copy_trunc(buffer, reinterpret_cast<LbrLibrary*>(entry)->path, kLoadNameSize, 1);
}

LbrLibrary* library_of(const LbrMember* member) {
  const auto* main =
      member->kind == kLbrAlias ? static_cast<const LbrMember*>(member->owner) : member;
  return static_cast<LbrLibrary*>(main->owner);
}

// Member operation 8: the library's path, "/", the member's file name.
char* member_file_name(EntryRecord* entry, char* buffer) {
  auto* member = reinterpret_cast<LbrMember*>(entry);
  const int n = std::snprintf(buffer, kLoadNameSize, "%s/%s", library_of(member)->path,
                              member->file_name);
  return n > 0 && n < static_cast<int>(kLoadNameSize) ? buffer : nullptr;
}

constexpr EntryOps kLibraryOps = [] {
  EntryOps ops{};
  ops.cancel = library_cancel;
  ops.step_names = library_step;
  ops.file_name = library_file_name;
  return ops;
}();

constexpr EntryOps kMemberOps = [] {
  EntryOps ops{};
  ops.resolve = ld_lbr_member_load;
  ops.file_name = member_file_name;
  return ops;
}();

// The per-thread data word of a server run: the current run-unit block's identifier.
uintptr_t server_data(ThreadContext* ctx) {
  if (!(xe_call_state(ctx)->mode_bits & (kModeSubsystem | kModeServerRun))) return 0;
  auto* area = static_cast<SvThreadArea*>(rt_context_slot(ctx, kSlotSv));
  if (!area || !area->run_unit_block) {
    rt_internal_error(200, 0, rt_module_version, __FILE__, kServerDataLine);
  }
  return area->run_unit_block->identifier;
}

// The library block: the record, the members, then the strings.
LbrLibrary* make_block(const char* path, FileNameRecord* name, const std::vector<Walked>& walked,
                       const std::vector<ParsedName>& names, uint32_t block_size) {
  char library_table[kEntryNameMax + 1];
  bool folded = false;
  int library_length = ld_name_table_form(name->base, library_table, &folded);
  if (library_length < 0) library_length = 0;
  const std::string library_extension(name->extension, static_cast<size_t>(name->extension_length));
  size_t strings = std::strlen(path) + 1 + static_cast<size_t>(library_length) + 1 +
                   library_extension.size() + 1;
  // Each member: its table name, its qualifier and its file name (base, ".", extension), where
  // an alias without an extension takes its main member's.
  size_t longest = 0;
  for (const ParsedName& n : names) longest = std::max(longest, n.extension.size());
  for (const ParsedName& n : names) strings += n.table.size() + n.base.size() + 2 * longest + 4;
  const size_t head = sizeof(LbrLibrary) + walked.size() * sizeof(LbrMember);
  auto* library = static_cast<LbrLibrary*>(mm_alloc(head + strings, nullptr, nullptr, 1, kTagLibrary));
  if (!library) return nullptr;
  char* text = reinterpret_cast<char*>(library) + head;
  auto copy = [&text](const std::string& s) {
    char* at = text;
    std::memcpy(at, s.c_str(), s.size() + 1);
    text += s.size() + 1;
    return at;
  };
  library->path = copy(path);
  library->name_length = static_cast<uint32_t>(std::strlen(path));
  library->entry.name = copy(std::string(library_table, static_cast<size_t>(library_length)));
  library->entry.name_length = static_cast<uint32_t>(library_length);
  library->entry.qualifier = copy(library_extension);
  library->entry.address = reinterpret_cast<void*>(library_called);
  library->entry.ops = &kLibraryOps;
  library->entry.flags = kLibraryFlags;
  library->members = reinterpret_cast<LbrMember*>(library + 1);
  library->member_count = static_cast<uint32_t>(walked.size());
  LbrMember* main = nullptr;
  for (size_t i = 0; i < walked.size(); ++i) {
    LbrMember& m = library->members[i];
    const Walked& w = walked[i];
    const bool alias = w.alias && main != nullptr;
    std::string extension = names[i].extension;
    if (alias && extension.empty()) extension = main->entry.qualifier;
    m.entry.name = copy(names[i].table);
    m.entry.name_length = static_cast<uint32_t>(names[i].table.size());
    m.entry.qualifier = copy(extension);
    m.entry.ops = &kMemberOps;
    m.entry.flags = kMemberFlags;
    m.kind = alias ? kLbrAlias : kLbrMember;
    m.owner = alias ? static_cast<void*>(main) : static_cast<void*>(library);
    m.length = w.length;
    m.offset = uint64_t{w.block_offset} * block_size;
    m.write_time = dos_file_time(w.time, w.date);
    m.file_name = copy(extension.empty() ? names[i].base : names[i].base + "." + extension);
    if (!alias) main = &m;
  }
  return library;
}

// Registers the library record and its members through one module entry table. Answers 1, or
// 0 with the status.
int register_entries(ThreadContext* ctx, LbrLibrary* library, LoadStatus* status) {
  ModuleEntryTable* table =
      ld_module_table_create(ctx, static_cast<int32_t>(library->member_count) + 1, status);
  if (!table) return 0;
  LoadStatus own{};
  bool ok = ld_module_entry_add(ctx, table, &library->entry, &own) != 0;
  for (uint32_t i = 0; ok && i < library->member_count; ++i) {
    ok = ld_module_entry_add(ctx, table, &library->members[i].entry, &own) != 0;
  }
  if (!ok) *status = own;
  LoadStatus end{};
  if (!ld_module_entries_remove(ctx, table, ok ? 1 : 0, &end) && ok) {
    *status = end;
    ok = false;
  }
  return ok ? 1 : 0;
}

void call_hook(void (*hook)(ThreadContext*), ThreadContext* ctx) {
  if (hook) hook(ctx);
}

// Puts a registered library at the head of the open list. Under the table lock.
void list_add(ThreadContext* ctx, LbrLibrary* library) {
  call_hook(ld_lbr_change_hook, ctx);
  library->prev = nullptr;
  library->next = g_open;
  if (g_open) g_open->prev = library;
  g_open = library;
  g_names_total += library->name_length + 1;
  call_hook(ld_lbr_size_hook, ctx);
}

void list_remove(ThreadContext* ctx, LbrLibrary* library) {
  call_hook(ld_lbr_change_hook, ctx);
  if (library->prev) library->prev->next = library->next;
  else g_open = library->next;
  if (library->next) library->next->prev = library->prev;
  library->next = library->prev = nullptr;
  g_names_total -= library->name_length + 1;
  call_hook(ld_lbr_size_hook, ctx);
}

// The answer of an open: the library record, or (unless find-only) its member of the library's
// base name.
EntryRecord* open_answer(LbrLibrary* library, bool find_only) {
  if (!find_only) {
    for (uint32_t i = 0; i < library->member_count; ++i) {
      LbrMember& m = library->members[i];
      if (m.entry.name_length == library->entry.name_length &&
          std::memcmp(m.entry.name, library->entry.name, m.entry.name_length) == 0) {
        return &m.entry;
      }
    }
  }
  return &library->entry;
}

LbrLibrary* find_open_locked(const char* path) {
  for (LbrLibrary* l = g_open; l; l = l->next) {
    if (std::strcmp(l->path, path) == 0) return l;
  }
  return nullptr;
}

// Posted on a program loaded out of a member: when the program leaves the table the member lets
// it go, and the library closes once nothing holds it.
void program_left(ThreadContext* ctx, void* subject, int32_t, void* data) {
  LbrMember* member;
  std::memcpy(&member, data, sizeof member);
  LdTableLock hold;
  if (member->program == subject) member->program = nullptr;
  LbrLibrary* library = library_of(member);
  if (--library->use_count == 0) ld_lbr_close(ctx, library);
}

// A program loaded out of a member holds its library until it leaves the table.
void adopt(ThreadContext* ctx, LbrMember* member, EntryRecord* program) {
  LdTableLock hold;
  if (member->program == program) return;
  member->program = program;
  ++library_of(member)->use_count;
  ld_entry_cancel_proc_add(program, 0, program_left, &member, sizeof member);
  (void)ctx;
}

// The program entry an alias answers: the loaded program's entry of the alias's name when it has
// one, else the program's main entry.
EntryRecord* alias_answer(ThreadContext* ctx, const LbrMember* alias, EntryRecord* program) {
  EntryRecord* e = ld_table_find_only(ctx, alias->entry.name, kEntryProgram);
  if (e && e != &alias->entry && !(e->flags & kEntryPlaceholder)) return e;
  return program;
}

// The library list's procedure on event list 0: the block-end handler goes on list 3.
int register_block_end(ThreadContext*, void*) {
  sv_event_register(ld_lbr_block_end, kListBlockEnd, kBlockEndPriority, kBlockEndTrace);
  return 0;
}

}  // namespace

// --- Formats ------------------------------------------------------------------------------------

namespace {
int handover_receive(ThreadContext* ctx, const void* data, uint32_t length) {
  ld_lbr_handover_receive(ctx, data, length);
  return 1;
}
// The list of open libraries as hand-over provider 1.
RtResourceProvider g_handover{1, ld_lbr_handover_size, ld_lbr_handover_fill, handover_receive,
                              nullptr};
}  // namespace

void ld_lbr_register_format() {
  rt_resource_register(&g_handover);
  g_formats[0] = ld_format_register(kFormatTypeCode, kTypeCodeSignature, kLbrTypeWord, nullptr,
                                    ld_lbr_type_check, ld_lbr_format_load, kPriority);
  g_formats[1] = ld_format_register(kFormatExactHeader, kHeaderWord1, kHeaderWord2, "lbr", nullptr,
                                    ld_lbr_format_load, kPriority);
}

void ld_lbr_unregister_format() {
  for (LoaderExtension*& handle : g_formats) {
    ld_format_unregister(handle);
    handle = nullptr;
  }
}

void ld_lbr_events_init() { sv_event_register(register_block_end, kListStart, 0, kList0Trace); }

int ld_lbr_type_check(ThreadContext* ctx, LoadProbe* probe, uint32_t half, uint32_t unused) {
  return ld_gnt_type_check(ctx, probe, half, unused);
}

int ld_lbr_format_load(ThreadContext* ctx, LoadProbe* probe, const FsStatInfo*) {
  if (!ctx) ctx = rt_thread_context();
  LoadStatus* status = probe->status;
  char* full = ow_full_path(status->name);
  if (!full) {
    close_file(probe->file);
    set_error(status, kErrNoMemory);
    return 0;
  }
  int error = 0;
  FileNameRecord* name = rt_fname_parse(full, -1, &error, kParseUpper | kParseSplit | kParseCopy);
  mm_free(full, nullptr, 0);
  if (!name) {
    close_file(probe->file);
    set_error(status, error);
    return 0;
  }
  LbrOpenRequest request{probe->file, status,
                         (status->request & kLoadRequestFindOnly) ? 1u : 0u, 0, nullptr};
  const int opened = ld_lbr_open(ctx, &request, name);
  rt_fname_free(name);
  probe->file = request.file;
  if (!opened) return 0;
  EntryRecord* found = request.found;
  if (!request.find_only && (found->flags & kEntryPlaceholder)) {
    // A CALL gets the member's program, not its placeholder.
    LoadStatus own{};
    found = ld_entry_resolve(ctx, found, kEntryProgram, nullptr, &own);
    if (!found) {
      *status = own;
      // The library took the file: 0 must not read as "not mine".
      if (status->status == 0 || status->status == kLoadRetry) set_error(status, kErrNotFound);
      return 0;
    }
  }
  probe->found = found;
  return 1;
}

// --- Opening and closing ------------------------------------------------------------------------

int ld_lbr_open(ThreadContext* ctx, LbrOpenRequest* request, FileNameRecord* name) {
  if (!ctx) ctx = rt_thread_context();
  LoadStatus* status = request->status;
  auto fail = [&](int error) {
    close_file(request->file);
    set_error(status, error);
    return 0;
  };
  Window window(request->file);
  if (window.load(0) < kHeaderMinimum ||
      std::memcmp(window.bytes(), kLbrSignature, kLbrSignatureLength) != 0) {
    return 0;
  }
  const uint8_t* header = window.bytes();
  const uint32_t block_size = rt_get_be16(header + kBlockSizeAt);
  uint64_t first = rt_get_be32(header + kFirstEntryAt);
  if (first == 0) first = rt_get_be16(header + kDirectoryShortAt);
  const uint32_t count = rt_get_be32(header + kMemberCountAt);
  const char* path = name->name;

  LdTableLock hold;
  if (LbrLibrary* open = find_open_locked(path)) {
    close_file(request->file);
    if (request->hold) ++open->use_count;
    request->found = open_answer(open, request->find_only != 0);
    return 1;
  }
  std::vector<Walked> walked;
  if (int error = walk_directory(window, first, count, file_size(request->file), &walked)) {
    return fail(error);
  }
  std::vector<ParsedName> names(walked.size());
  for (size_t i = 0; i < walked.size(); ++i) {
    int error = 0;
    if (!parse_member_name(walked[i].name, &names[i], &error)) return fail(error);
  }
  LbrLibrary* library = make_block(path, name, walked, names, block_size);
  if (!library) return fail(kErrNoMemory);
  library->file = request->file;
  library->server_data = server_data(ctx);
  if (rt_monitor_create(&library->monitor, kMonNoError) != 0 ||
      !register_entries(ctx, library, status)) {
    if (status->status == 0) set_error(status, kErrNoMemory);
    rt_monitor_destroy(&library->monitor, kMonNoError);
    mm_free(library, nullptr, 0);
    close_file(request->file);
    return 0;
  }
  request->file = nullptr;  // the library's now
  if (request->hold) ++library->use_count;
  list_add(ctx, library);
  request->found = open_answer(library, request->find_only != 0);
  rt_trace_loader_event(kTraceOpened, library->entry.name, 0, false, library->path, nullptr);
  return 1;
}

int ld_lbr_close(ThreadContext* ctx, LbrLibrary* library) {
  if (!ctx) ctx = rt_thread_context();
  LdTableLock hold;
  if (library->use_count != 0) return 1;
  list_remove(ctx, library);
  close_file(library->file);
  for (uint32_t i = 0; i < library->member_count; ++i) {
    ld_table_remove(ctx, &library->members[i].entry, -1);
  }
  ld_table_remove(ctx, &library->entry, -1);
  rt_monitor_destroy(&library->monitor, kMonNoError);
  rt_trace_loader_event(kTraceClosed, library->entry.name, 0, false, library->path, nullptr);
  mm_free(library, nullptr, 0);
  return 0;
}

LbrLibrary* ld_lbr_find_open(ThreadContext*, const char* path) {
  LdTableLock hold;
  LbrLibrary* library = find_open_locked(path);
  if (library) ++library->use_count;
  return library;
}

void ld_lbr_hold(ThreadContext*, LbrLibrary* library) {
  LdTableLock hold;
  ++library->use_count;
}

void ld_lbr_release(ThreadContext*, LbrLibrary* library) {
  LdTableLock hold;
  --library->use_count;
}

LbrMember* ld_lbr_member_find(LbrLibrary* library, const char* name) {
  const char* dot = std::strrchr(name, '.');
  const std::string base = dot ? std::string(name, static_cast<size_t>(dot - name)) : name;
  const char* extension = dot ? dot + 1 : "";
  char table[kEntryNameMax + 1];
  bool folded = false;
  const int length = ld_name_table_form(base.c_str(), table, &folded);
  if (length <= 0) return nullptr;
  op_monitor_browse(library->monitor);
  LbrMember* found = nullptr;
  for (uint32_t i = 0; i < library->member_count && !found; ++i) {
    LbrMember& m = library->members[i];
    if (m.entry.name_length == static_cast<uint32_t>(length) &&
        std::memcmp(m.entry.name, table, static_cast<size_t>(length)) == 0 &&
        std::strcmp(m.entry.qualifier, extension) == 0) {
      found = &m;
    }
  }
  op_monitor_unbrowse(library->monitor);
  return found;
}

// --- Members ------------------------------------------------------------------------------------

EntryRecord* ld_lbr_member_load(ThreadContext* ctx, EntryRecord* entry, FileNameRecord*,
                                LoadStatus* status) {
  if (!ctx) ctx = rt_thread_context();
  LoadStatus own{};
  if (!status) status = &own;
  if (const char* missing = ld_disk_searcher_bind(ctx, nullptr)) {
    set_error(status, kErrNoSearcher, missing);
    return nullptr;
  }
  auto* called = reinterpret_cast<LbrMember*>(entry);
  LbrMember* member =
      called->kind == kLbrAlias ? static_cast<LbrMember*>(called->owner) : called;
  if (called != member && member->program) return alias_answer(ctx, called, member->program);
  char path[kLoadNameSize];
  if (!member_file_name(&member->entry, path)) {
    set_error(status, kErrNameTooLong, member->file_name);
    return nullptr;
  }
  int error = 0;
  FileNameRecord* name = rt_fname_parse(path, -1, &error, kParseSplit);
  if (!name) {
    set_error(status, error, path);
    return nullptr;
  }
  LoadStatus search{};
  uint32_t flags = kEntryProgram;
  EntryRecord* program = ld_disk_searcher(ctx, name, &flags, &search);
  rt_fname_free(name);
  if (!program) {
    if (search.status == 0) {
      set_error(status, search.rts_error ? search.rts_error : kErrNotFound, path);
    } else {
      *status = search;
    }
    return nullptr;
  }
  adopt(ctx, member, program);
  return called == member ? program : alias_answer(ctx, called, program);
}

// --- Run units ------------------------------------------------------------------------------------

int ld_lbr_block_end(ThreadContext* ctx, void* block) {
  auto* b = static_cast<SvRunUnitBlock*>(block);
  if (!b || (b->flags & kSvBlockKeepSubsystems)) return 0;
  if (!ctx) ctx = rt_thread_context();
  LdTableLock hold;
  call_hook(ld_lbr_change_hook, ctx);
  for (LbrLibrary* l = g_open; l;) {
    LbrLibrary* next = l->next;
    if (l->server_data == b->identifier) {
      if (l->use_count != 0) {
        xe_call_state(ctx)->mode_bits |= kModeRunFailed;
      } else {
        ld_lbr_close(ctx, l);
      }
    }
    l = next;
  }
  call_hook(ld_lbr_size_hook, ctx);
  return 0;
}

uint32_t ld_lbr_handover_size(uint32_t flags) {
  if (flags & 0x2) return 0;
  LdTableLock hold;
  return g_open ? static_cast<uint32_t>(g_names_total + 1) : 0;
}

int ld_lbr_handover_fill(ThreadContext*, void* destination, uint32_t length) {
  LdTableLock hold;
  if (g_names_total + 1 > length) return 0;
  char* out = static_cast<char*>(destination);
  for (LbrLibrary* l = g_open; l; l = l->next) {
    std::memcpy(out, l->path, l->name_length + 1);
    out += l->name_length + 1;
  }
  *out = '\0';
  return 1;
}

void ld_lbr_handover_receive(ThreadContext* ctx, const void* data, uint32_t length) {
  if (!ctx) ctx = rt_thread_context();
  const char* p = static_cast<const char*>(data);
  const char* end = p + length;
  while (p < end && *p) {
    const size_t n = strnlen(p, static_cast<size_t>(end - p));
    if (p + n == end) break;  // a name without its NUL: the list is cut
    ld_lbr_open_path(ctx, p, false);
    p += n + 1;
  }
}

LbrLibrary* ld_lbr_open_path(ThreadContext* ctx, const char* path, bool hold) {
  int error = 0;
  FileNameRecord* name = rt_fname_parse(path, -1, &error, kParseUpper | kParseSplit | kParseCopy);
  if (!name) return nullptr;
  int32_t open_error = 0;
  LbrLibrary* library = nullptr;
  if (FsHandle* file = rt_fsys_open(ctx, name, kFsRead | kFsBinary, &open_error)) {
    LoadStatus status{};
    LbrOpenRequest request{file, &status, 1, hold ? 1u : 0u, nullptr};
    if (ld_lbr_open(ctx, &request, name)) library = reinterpret_cast<LbrLibrary*>(request.found);
    close_file(request.file);
  }
  rt_fname_free(name);
  return library;
}
