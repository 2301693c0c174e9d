// DBX42SEQ, the MFS source reader: CALL "DBX42SEQ" USING unit, function, status, name or line,
// line length (mfsiface.h). One file per unit number, read through the byte-stream routines a
// block at a time from the line's start, so that no more than one line is held; each line is
// built as mfsparse.h's LineBuilder does. Statuses: "00", "10" end of file, "34" text past column
// 80, "35" not found, "37" not permitted, "30" any other failure (also a unit not open). The
// units live in the working storage taken at the first entry, so a CANCEL starts the reader
// afresh; the cancel routine closes every open file first.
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

struct Unit {
  int16_t number;
  uint8_t open;
  uint32_t handle;
  uint64_t offset;
  StatementLines lines;
};
struct SeqState {
  Unit units[kUnits];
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
  *slot = Unit{number, 1, handle, 0, {}};
  return kSeqOk;
}

// Reads the unit's next line into line (kSeqLine bytes).
const char* read_line(Unit& u, unsigned char* line) {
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
      statement_line_read(u.lines, line, false);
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
  statement_line_read(u.lines, line, fits);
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
