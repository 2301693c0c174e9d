// DBX42SEQ, the MFS source reader: CALL "DBX42SEQ" USING unit, function, status, name or line,
// line length (mfsiface.h). One file per unit number, read through the byte-stream routines a
// block at a time from the line's start, so that no more than one line is held; each line is
// built as mfsparse.h's LineBuilder does. Statuses: "00", "10" end of file, "34" text past column
// 142, "35" not found, "37" not permitted, "30" any other failure (also a unit not open). A plan
// ("PLAN") hands the lines of the unit's next open in another order: its open finds where each
// range of lines starts in one pass over the file, and the reads then jump between them; every
// line keeps its number in the file. The units live in the working storage taken at the first
// entry, so a CANCEL starts the reader afresh; the cancel routine closes every open file first.
#include "cobbytefile.h"
#include "cobkit_prog.h"
#include "ims/common/imsmodule.h"
#include "modules/mfs/mfsparse.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();
ZK_BIND_STUB(cb_file_open);
ZK_BIND_STUB(cb_file_read);
ZK_BIND_STUB(CBL_CLOSE_FILE);

namespace {

using namespace mfs;

constexpr size_t kUnits = 8;
constexpr uint32_t kBlock = 256;
constexpr int kStatusEnd = 0x3130, kStatusShortRead = 0x3912;
// Run-time errors 13 (file not found), 9 (directory not found) and 37 (permission denied).
constexpr int kNotFound = 0x3900 + 13, kNoDirectory = 0x3900 + 9, kNoPermission = 0x3900 + 37;

// A range of lines moved before the line `at` of a plan, and where it starts and ends in the file.
struct Range {
  uint32_t first, last;
  uint64_t start, after;  // offsets of its first line and of the line behind its last
};
struct Plan {
  uint32_t at;     // 0: no plan
  uint32_t count;  // moved ranges
  Range ranges[kSeqPlanMax];
  uint64_t at_start;  // offset of the line `at`
};
enum Stage : uint8_t { kBefore, kMoved, kRest };

struct Unit {
  int16_t number;
  uint8_t open;
  uint32_t handle;
  uint64_t offset;
  uint32_t next;  // the number of the line at offset
  StatementLines lines;
  Plan plan;
  Stage stage;
  uint32_t range;  // the moved range in hand
};
struct SeqState {
  Unit units[kUnits];
  int16_t plan_unit;  // the unit whose next open takes `pending`
  Plan pending;
};

ImsNames g_names{};
void cancel(ProgramHeader*);

ZkKitProgram make_program() {
  ZkKitProgram p = ims_program("DBX42SEQ\0", sizeof(SeqState), g_names);
  p.header.cancel_entry = reinterpret_cast<void*>(&cancel);
  return p;
}
ZkKitProgram g_program = make_program();
constexpr auto kParams = zk_kit_params<5>();

SeqState& state() { return *reinterpret_cast<SeqState*>(g_program.data); }

void close(Unit& u) {
  if (u.open) CBL_CLOSE_FILE(&u.handle);
  u = Unit{};
}

void cancel(ProgramHeader*) {
  if (!g_program.data) return;
  for (Unit& u : state().units) close(u);
  state().pending = Plan{};
}

// Takes the plan of item 4; a plan that is not in order is not kept.
void take_plan(int16_t number, const unsigned char* item) {
  SeqState& st = state();
  st.pending = Plan{};
  const int32_t at = get32(item + kSeqPlanAt);
  const int16_t count = get16(item + kSeqPlanCount);
  if (at < 1 || count < 1 || static_cast<size_t>(count) > kSeqPlanMax) return;
  Plan p{};
  p.at = static_cast<uint32_t>(at);
  int64_t behind = at - 1;
  for (int16_t k = 0; k < count; ++k) {
    const unsigned char* r = item + kSeqPlanRanges + kSeqPlanRange * static_cast<size_t>(k);
    const int32_t first = get32(r), last = get32(r + 4);
    if (first <= behind || last < first) return;
    p.ranges[k] = Range{static_cast<uint32_t>(first), static_cast<uint32_t>(last), 0, 0};
    behind = last;
  }
  p.count = static_cast<uint32_t>(count);
  st.plan_unit = number;
  st.pending = p;
}

// Finds the offsets of the plan's lines in one pass over the file; false when a line it names
// is not there.
bool place_plan(uint32_t handle, Plan& p) {
  uint64_t offset = 0;
  uint32_t line = 1;  // the number of the line starting at offset
  bool at_found = false;
  uint32_t next_start = 0, next_after = 0;  // the ranges whose start and end are still sought
  auto mark = [&]() {
    if (line == p.at) {
      p.at_start = offset;
      at_found = true;
    }
    if (next_start < p.count && p.ranges[next_start].first == line) {
      p.ranges[next_start++].start = offset;
    }
    if (next_after < p.count && p.ranges[next_after].last + 1 == line) {
      p.ranges[next_after++].after = offset;
    }
  };
  mark();
  bool text = false;  // the line at hand holds a byte
  for (;;) {
    unsigned char block[kBlock];
    uint64_t at = offset;
    uint32_t got = kBlock;
    const int status = cb_file_read(handle, &at, &got, 64, block);
    if (status == kStatusEnd) got = 0;
    else if (status != 0 && status != kStatusShortRead) return false;
    if (got == 0) break;
    for (uint32_t i = 0; i < got; ++i) {
      ++offset;
      text = true;
      if (block[i] == '\n') {
        ++line;
        text = false;
        mark();
      }
    }
  }
  // The end of the file is the start of the line behind a last line that holds text.
  if (text) {
    ++line;
    mark();
  }
  return at_found && next_start == p.count && next_after == p.count && p.ranges[0].first >= p.at;
}

// Moves the unit to the line that its plan reads next.
void position(Unit& u) {
  Plan& p = u.plan;
  if (p.at == 0) return;
  if (u.stage == kBefore && u.next >= p.at) {
    u.stage = kMoved;
    u.range = 0;
    u.offset = p.ranges[0].start;
    u.next = p.ranges[0].first;
  }
  if (u.stage == kMoved) {
    while (u.range < p.count && u.next > p.ranges[u.range].last) {
      if (++u.range < p.count) {
        u.offset = p.ranges[u.range].start;
        u.next = p.ranges[u.range].first;
      }
    }
    if (u.range < p.count) return;
    u.stage = kRest;
    u.offset = p.at_start;
    u.next = p.at;
  }
  for (uint32_t k = 0; k < p.count; ++k) {
    if (u.next == p.ranges[k].first) {
      u.offset = p.ranges[k].after;
      u.next = p.ranges[k].last + 1;
    }
  }
}

Unit* find(int16_t number) {
  for (Unit& u : state().units) {
    if (u.open && u.number == number) return &u;
  }
  return nullptr;
}

const char* open_unit(int16_t number, const unsigned char* name_field) {
  if (Unit* u = find(number)) close(*u);
  Unit* slot = nullptr;
  for (Unit& u : state().units) {
    if (!u.open) {
      slot = &u;
      break;
    }
  }
  if (!slot) return kSeqOtherFailure;
  char name[kSeqName + 1];
  size_t n = kSeqName;
  while (n > 0 && name_field[n - 1] == ' ') --n;
  if (n == 0) return kSeqNotFound;
  std::memcpy(name, name_field, n);
  name[n] = '\0';
  uint8_t device = 0;
  uint32_t handle = 0;
  const int status = cb_file_open(nullptr, name, 1, 3, &device, &handle);
  if (status == kNotFound || status == kNoDirectory) return kSeqNotFound;
  if (status == kNoPermission) return kSeqNotPermitted;
  if (status != 0) return kSeqOtherFailure;
  *slot = Unit{number, 1, handle, 0, 1, {}, {}, kBefore, 0};
  SeqState& st = state();
  if (st.pending.at != 0 && st.plan_unit == number) {
    if (place_plan(handle, st.pending)) slot->plan = st.pending;
    st.pending = Plan{};
  }
  return kSeqOk;
}

// Reads the unit's next line into line (kSeqLine bytes).
const char* read_line(Unit& u, unsigned char* line) {
  position(u);
  LineBuilder b;
  b.start(line);
  bool any = false;
  for (;;) {
    unsigned char block[kBlock];
    uint64_t at = u.offset;
    uint32_t got = kBlock;
    const int status = cb_file_read(u.handle, &at, &got, 64, block);
    if (status == kStatusEnd) {
      got = 0;
    } else if (status != 0 && status != kStatusShortRead) {
      statement_line_read(u.lines, line, false, u.next);
      return kSeqOtherFailure;
    }
    if (got == 0) {
      if (!any) return kSeqEnd;
      break;
    }
    any = true;
    uint32_t i = 0;
    while (i < got && block[i] != '\n') b.add(block[i++]);
    if (i < got) {
      u.offset += i + 1;
      break;
    }
    u.offset += got;
  }
  const bool fits = b.finish();
  statement_line_read(u.lines, line, fits, u.next++);
  return fits ? kSeqOk : kSeqTooLong;
}

int32_t request(void** linkage) {
  const auto* unit = static_cast<const unsigned char*>(linkage[0]);
  const auto* function = static_cast<const unsigned char*>(linkage[1]);
  auto* status = static_cast<unsigned char*>(linkage[2]);
  auto* item = static_cast<unsigned char*>(linkage[3]);
  if (!unit || !function || !status) return 0;
  const int16_t number = get16(unit);
  const char* answer = kSeqOk;
  Unit* u = find(number);
  if (std::memcmp(function, kSeqOpen, 4) == 0) {
    answer = item ? open_unit(number, item) : kSeqNotFound;
  } else if (std::memcmp(function, kSeqRead, 4) == 0) {
    answer = u && item ? read_line(*u, item) : kSeqOtherFailure;
  } else if (std::memcmp(function, kSeqClose, 4) == 0) {
    if (u) close(*u);
    if (state().plan_unit == number) state().pending = Plan{};
  } else if (std::memcmp(function, kSeqPlanFunction, 4) == 0) {
    if (item) take_plan(number, item);
  } else if (std::memcmp(function, kSeqLnum, 4) == 0) {
    if (item) {
      uint32_t v = u ? u->lines.first : 0;
      for (int i = kSeqLineNumber - 1; i >= 0; --i, v /= 10) {
        item[i] = static_cast<unsigned char>('0' + v % 10);
      }
    }
  } else {
    answer = kSeqOtherFailure;
  }
  std::memcpy(status, answer, 2);
  return 0;
}

}  // namespace

ZK_KIT_ENTRY int32_t DBX42SEQ(ZK_KIT_ARGS) {
  ims_take_data(g_program, sizeof(SeqState));
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame&) -> int32_t { return request(linkage); });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(DBX42SEQ)
ZK_KIT_ENTRY_NAMES_END;
