// AIBTDLI's INQY answers: the region environment, the program name, the database query and the
// terminal query. Each answer is built in the call's own storage and moved to the caller's I/O
// area within the length the AIB offers; only the IMS identifier and the group name carry over
// between calls, in the module's data, read and written atomically.
#include <cstring>

#include "ims/interfaces/aibcall.h"

namespace aibcall {

namespace {

constexpr uint32_t kEnvironSize = 102;
constexpr uint32_t kTransactionSize = 40;
constexpr uint32_t kParameterMax = 32;  // characters of field 19 the work block keeps
constexpr uint32_t kParameterString = 34;
constexpr uint32_t kOpaSlots = 97;

// INQY-ENVIRON-DATA offsets.
constexpr uint32_t kEnvId = 0, kEnvRelease = 8, kEnvControl = 12, kEnvRegionType = 20,
                   kEnvRegion = 28, kEnvProgram = 32, kEnvPsb = 40, kEnvTransaction = 48,
                   kEnvUser = 56, kEnvGroup = 64, kEnvSpaces = 72, kEnvParameters = 80;

void load8(const char* shared, unsigned char* out) {
  const uint64_t v = __atomic_load_n(reinterpret_cast<const uint64_t*>(shared), __ATOMIC_RELAXED);
  std::memcpy(out, &v, 8);
}
void store8(char* shared, const unsigned char* in) {
  uint64_t v;
  std::memcpy(&v, in, 8);
  __atomic_store_n(reinterpret_cast<uint64_t*>(shared), v, __ATOMIC_RELAXED);
}

// The output rule: used := length; at most the offered length moved, else AG.
void answer(AibCall& c, const void* bytes, uint32_t length) {
  unsigned char* copy = c.copy();
  rt_put_be32(copy + aib::kOutputUsed, length);
  const auto offered = static_cast<int32_t>(rt_get_be32(copy + aib::kOutputLength));
  uint32_t move = length;
  if (static_cast<int64_t>(length) > offered) {
    move = offered > 0 ? static_cast<uint32_t>(offered) : 0;
    c.codes(0x100, 0x00C);
    std::memcpy(c.pcb + kPcbStatus, "AG", 2);
  }
  if (move && c.io) std::memcpy(c.io, bytes, move);
  put_native16(c.work + aibwork::kMoveLength, static_cast<uint16_t>(move));
}

void fail(AibCall& c, uint32_t code, uint32_t reason, const char* status) {
  c.codes(code, reason);
  std::memcpy(c.pcb + kPcbStatus, status, 2);
}

// The 8 characters of an environment value as hexadecimal digits; any other character counts 0.
uint32_t hex_value(const unsigned char* field) {
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    const unsigned char ch = field[i];
    uint32_t digit = 0;
    if (ch >= '1' && ch <= '9') digit = ch - '0';
    if (ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
    v = v * 16 + digit;
  }
  return v;
}

// A hexadecimal environment value into a big-endian field; 0 when the variable is not set.
void hex_variable(AibCall& c, const char* name, unsigned char* out) {
  unsigned char* field = c.work + aibwork::kField;
  std::memset(field, ' ', 8);
  c.aib_ops.env_read(c.ops.context, name, field, 8);
  rt_put_be32(out, above_spaces(field) ? hex_value(field) : 0);
}

// Field 19 of the region's parameter string into the work block, and its address at 80.
void parameter_string(AibCall& c, unsigned char* env) {
  unsigned char* string = c.work + aibwork::kParameters;
  std::memset(string, 0, kParameterString);
  unsigned char* cell = env + kEnvParameters;
  char word[8];
  std::memcpy(word, "GETPARMP", 8);
  c.call(kAibSiteSystem, {ims_ref(word, 8), ims_ref(cell, 4)});
  const auto* parameters = static_cast<const unsigned char*>(c.ops.addr32_get(cell));
  std::memset(cell, 0, 4);
  if (!parameters) return;
  const uint16_t t = rt_get_be16(parameters);
  uint32_t n = 0;
  if (t >= 1 && t <= 256) {
    int field = 1;
    for (uint32_t i = 0; i < t && field <= 19; ++i) {
      const unsigned char ch = parameters[2 + i];
      if (ch == ',') {
        ++field;
      } else if (field == 19 && n < kParameterMax) {
        string[2 + n++] = ch;
      }
    }
  }
  if (n == 0) return;
  rt_put_be16(string, static_cast<uint16_t>(n + 2));
  if (c.form != 'M') {
    c.ops.addr32_put(cell, string);
    return;
  }
  // The mapped address stays in the caller's interface area for its later calls. It is a mapped
  // value, not an address of this process: only its bytes are tested.
  uint32_t kept;
  std::memcpy(&kept, c.area, 4);
  if (kept == 0 && c.map(1, string, kParameterString) && c.map(3, string, 0)) {
    std::memcpy(c.area, c.mapping + 6, 4);
  }
  std::memcpy(cell, c.area, 4);
}

void environ(AibCall& c) {
  unsigned char env[kEnvironSize] = {};
  const unsigned char* psb = c.psb;
  const char type = static_cast<char>(psb[kPsbRegionType]);
  const bool batch = type == 'C' || type == 'D';
  std::memcpy(env + kEnvControl, batch ? "DB      " : "DB/DC   ", 8);
  std::memcpy(env + kEnvRegionType, batch ? "BATCH   " : type == 'B' ? "BMP     " : "MPP     ", 8);
  if (above_spaces(psb + kPsbProgram)) {
    std::memcpy(env + kEnvProgram, psb + kPsbProgram, 8);
  } else {
    std::memset(env + kEnvProgram, ' ', 8);
  }
  std::memcpy(env + kEnvPsb, psb + kPsbName, 8);
  const bool message = type == 'M' || type == 'N' || type == 'Q';
  if (message) {
    std::memcpy(env + kEnvTransaction, psb + kPsbTransaction, 8);
  } else {
    std::memset(env + kEnvTransaction, ' ', 8);
  }
  if (type == 'M' || type == 'N') {
    std::memcpy(env + kEnvUser, c.area + aibif::kUser, 8);
  } else {
    std::memset(env + kEnvUser, ' ', 8);
  }
  // The identifier: KS_SERVER is read only while the field is not above spaces.
  unsigned char* id = env + kEnvId;
  load8(c.d.ims_id, id);
  c.aib_ops.env_read(c.ops.context, "KS_IMS_IMSID", id, 8);
  if (!above_spaces(id)) c.aib_ops.env_read(c.ops.context, "KS_SERVER", id, 8);
  store8(c.d.ims_id, id);
  hex_variable(c, "KS_IMS_RELEASE", env + kEnvRelease);
  hex_variable(c, "KS_IMS_REGION", env + kEnvRegion);
  const unsigned char* geti = c.blocks.geti;
  if (above_spaces(geti + imscb::kGetiGroup)) store8(c.d.group, geti + imscb::kGetiGroup);
  load8(c.d.group, env + kEnvGroup);
  if (above_spaces(geti + imscb::kGetiUser)) std::memcpy(env + kEnvUser, geti + imscb::kGetiUser, 8);
  std::memset(env + kEnvSpaces, ' ', 4);
  parameter_string(c, env);
  answer(c, env, kEnvironSize);
}

void dbquery(AibCall& c) {
  const unsigned char* psb = c.psb;
  const uint16_t count = native16(psb + kPsbCount);
  auto entry = [psb](uint32_t n) { return psb + kPsbEntries + kPsbEntrySize * (n - 1); };
  uint32_t first = 0;
  for (uint32_t n = 1; n <= count && !first; ++n) {
    if (entry(n)[kEntryType] == 'D') first = n;
  }
  if (!first) {
    fail(c, 0x004, 0x044, "BJ");
    return;
  }
  std::memcpy(c.pcb + kPcbStatus, "  ", 2);
  const bool copies = psb[kPsbCopies] == 'Y';
  unsigned char* opa = nullptr;
  if (copies) {
    unsigned char* word = c.area + aibif::kTableWord;
    std::memcpy(word, "OPA ", 4);
    c.call(kAibSiteTable, {ims_ref(word, 4), ims_ref(c.work + aibwork::kCopies, 4)});
    opa = static_cast<unsigned char*>(c.ops.addr32_get(c.work + aibwork::kCopies));
  }
  for (uint32_t n = first; n <= count; ++n) {
    if (entry(n)[kEntryType] != 'D') continue;
    auto* pcb = static_cast<unsigned char*>(c.ops.addr32_get(entry(n) + kEntryAddress));
    if (pcb) std::memcpy(pcb + kPcbStatus, "  ", 2);
    // The area has 97 slots: an entry past them has no copy to blank.
    if (opa && n <= kOpaSlots) std::memcpy(opa + kPcbSize * (n - 1) + kPcbStatus, "  ", 2);
  }
}

void terminal(AibCall& c) {
  const unsigned char* name = c.pcb;
  if (c.work[aibwork::kSubstitute] == 'Y' || c.pcb_type == 'I' ||
      (c.pcb_type == 'T' && above_spaces(name) && c.pcb[kPcbLocal] == 'L')) {
    answer(c, c.d.terminal_answer, sizeof c.d.terminal_answer);
  } else if (above_spaces(name)) {
    char transaction[kTransactionSize];
    std::memcpy(transaction, "TRANSACTLOCAL   STARTED ", 24);
    std::memcpy(transaction + 24, name, 8);
    std::memcpy(transaction + 32, "STARTED ", 8);
    answer(c, transaction, kTransactionSize);
  } else {
    answer(c, c.d.unknown_answer, sizeof c.d.unknown_answer);
  }
}

}  // namespace

void inquire(AibCall& c) {
  const bool find = c.subfunction_is("FIND    ");
  const bool dbq = c.subfunction_is("DBQUERY ");
  const bool env = c.subfunction_is("ENVIRON ");
  const bool blank = c.subfunction_is("        ");
  if (find) return;
  const bool real = c.work[aibwork::kSubstitute] != 'Y';
  if (real && (((dbq || env) && c.pcb_type != 'I') ||
               (blank && c.pcb_type != 'I' && c.pcb_type != 'T'))) {
    fail(c, 0x104, 0x208, "AD");
    return;
  }
  if (!dbq && native16(c.area + aibif::kCount) <= 2) {
    fail(c, 0x104, 0x610, "AB");
    return;
  }
  if (env) {
    environ(c);
  } else if (dbq) {
    dbquery(c);
  } else if (blank) {
    terminal(c);
  } else {
    answer(c, c.psb + kPsbProgram, 8);  // PROGRAM
  }
}

}  // namespace aibcall
