// FMTGENB's DIF builder: per record a page entry, per physical page its input fields with their
// screen addresses and the cursor fields, the record lists and the trailer, then the PF-key
// entry and table, the condition entries of the OPCTL tables the fields name, and the literal
// pool (fmtgenbrun.h).
//
// An input field naming an OPCTL table holds the table's number in its offset 6 until the
// table's conditions are appended; each such field is resolved once, so that a block offset
// already stored is never taken for a later table's number.
#include <cstring>
#include <string>

#include "ims/formatgen/fmtgenbrun.h"

namespace {

using namespace mfs;

constexpr uint32_t kHeader = 18;
constexpr uint32_t kHdLongest = 0, kHdPfk = 2, kHdTrailer = 4;
constexpr uint32_t kPfkEntry = 18;
constexpr uint32_t kCondition = 7;

// Parameter 4's tables: 12 bytes (the name in the first 8), a condition count, 10 conditions.
constexpr uint32_t kOpName = 0, kOpCount = 12, kOpConditions = 13, kOpConditionSize = 43;
constexpr uint32_t kOpMaxConditions = 10;
constexpr uint32_t kCoKind = 0, kCoOperator = 1, kCoNumber = 3, kCoValue = 5, kCoFunction = 35;
constexpr uint32_t kCoValueSize = 30;

// Both characters are compared, so a one-character operator must be stored with a trailing blank.
// The codes combine as bits: '<=' is 0x80 | 0x40 = 0xC0. An operator outside the table gives 0.
unsigned char operator_code(const unsigned char* op) {
  struct Op {
    unsigned char stored[2];
    unsigned char code;
  };
  constexpr Op kOps[] = {{{'=', ' '}, 0x80}, {{'^', ' '}, 0x70}, {{0xAC, ' '}, 0x70},
                         {{'<', ' '}, 0x40}, {{'>', ' '}, 0x20}, {{'<', '='}, 0xC0},
                         {{'>', '='}, 0xA0}};
  for (const Op& o : kOps) {
    if (std::memcmp(op, o.stored, 2) == 0) return o.code;
  }
  return 0;
}

// Names are matched over all 8 characters, blank padded. A blank or unknown name is not refused
// but gives 4.
unsigned char function_code(const unsigned char* name) {
  struct Function {
    const char* name;
    unsigned char code;
  };
  constexpr Function kFunctions[] = {{"NEXTPP  ", 8},  {"NEXTMSG ", 12}, {"NEXTMSGP", 16},
                                     {"NEXTLP  ", 20}, {"ENDMPPI ", 24}, {"PAGEREQ ", 28}};
  for (const Function& f : kFunctions) {
    if (std::memcmp(name, f.name, 8) == 0) return f.code;
  }
  return 4;
}

// One object serves one build, because longest_ is not reset. The block only grows at its end and
// new bytes are zeroed, so stored offsets stay valid and entry bytes left unset are 0.
class DifBuilder {
 public:
  DifBuilder(FgbRun& run, const unsigned char* opctl)
      : run_(run), s_(run.s), b_(run.s.device_block), opctl_(opctl) {}

  // Expects the first record to be read already: each pass builds the current record and then
  // reads the next, until end_flag is set. The first nonzero code ends the build and leaves the
  // block partly filled.
  int32_t build() {
    fgb_block_reset(b_);
    fgb_pool_reset(s_.lit);
    s_.lit_pointers.count = s_.opctl_pointers.count = 0;
    uint32_t at = 0;
    if (int32_t rc = grow(kHeader + 2 * s_.record_count, &at)) return rc;
    put_be16(b_.bytes + 6, s_.stamp);
    b_.bytes[8] = 0x11;
    b_.bytes[12] = 0x40;
    uint32_t counter = 0;
    for (uint32_t record = 0; !s_.end_flag; ++record, counter += 2) {
      // Stored before device_page grows the block, so this is the offset of the page entry about
      // to be added.
      put_be16(b_.bytes + kHeader + 2 * record, fgb_block_length(b_));
      if (int32_t rc = device_page(counter)) return rc;
      if (int32_t rc = fgb_read_record(run_)) return rc;
    }
    if (int32_t rc = grow(2, &at)) return rc;
    put_be16(b_.bytes + kHdTrailer, at);
    b_.bytes[at] = 0x01;
    b_.bytes[at + 1] = 0x11;
    if (s_.area3[kA3Pfk] == '1') {
      if (int32_t rc = pf_keys()) return rc;
    }
    if (int32_t rc = opctl_tables()) return rc;
    // longest_ is complete only once the loop over the records has ended; a longest field of 10
    // gives 13.
    put_be16(b_.bytes + kHdLongest, longest_ + 3);
    // The pool goes last, when the literals of both the PF keys and the conditions are in it.
    return fgb_append_pool(run_, b_, kFgbDifTooSmall, s_.lit, s_.lit_pointers);
  }

 private:
  int32_t grow(uint32_t n, uint32_t* at) { return fgb_grow(run_, b_, kFgbDifTooSmall, n, at); }

  int32_t device_page(uint32_t counter) {
    const uint32_t n = s_.dfld_count, pages = s_.dfld_pages;
    uint32_t at = 0;
    if (int32_t rc = grow(4, &at)) return rc;
    b_.bytes[at] = static_cast<unsigned char>(0x80 | (pages > 1 ? 0x10 : 0));
    put_be16(b_.bytes + at + 2, counter);
    uint32_t physical = 0;
    for (uint32_t j = 1; j <= pages; ++j) {
      if (int32_t rc = grow(6, &physical)) return rc;
      b_.bytes[physical] = 8;
      bool any = false;
      uint32_t last = 0;
      for (uint32_t k = 1; k <= n; ++k) {
        const unsigned char* d = fgb_dfld(s_, k);
        if (d[kDfPage] != j) continue;
        if (d[kDfKind] == 0) {
          if (int32_t rc = input_field(k, d, &last)) return rc;
          any = true;
        } else if (d[kDfKind] == 1 && get_le16(d + kDfInEntry) > 0) {
          if (int32_t rc = grow(6, &last)) return rc;
          b_.bytes[last + 1] = 0x80;
          // The DFLD number becomes an offset in 2-byte units from 0: DFLD 3 gives 4.
          put_be16(b_.bytes + last + 4, (k - 1) * 2);
          any = true;
        }
      }
      // Marks the page's last field entry. Without the test, a page with no entries would have
      // last = 0 and the bits would land in the block header.
      if (any) b_.bytes[last + 1] |= 0x60;
      // Links to the next physical page entry, which will start where this page's fields end.
      put_be16(b_.bytes + physical + 4, fgb_block_length(b_));
    }
    // The last page has no successor: its link, which points at the 4-byte end entry added next,
    // moves to offset 2 and offset 4 becomes 0.
    std::memcpy(b_.bytes + physical + 2, b_.bytes + physical + 4, 2);
    put_be16(b_.bytes + physical + 4, 0);
    if (int32_t rc = grow(4, &at)) return rc;
    put_be16(b_.bytes + at, n * 2);
    put_be16(b_.bytes + at + 2, 0xFFFF);
    return 0;
  }

  // Hands back the new entry's offset in at, which device_page needs to mark the page's last
  // entry. The table number is checked first, because opctl_tables resolves only numbers up to the
  // count in opctl_[0].
  int32_t input_field(uint32_t k, const unsigned char* d, uint32_t* at) {
    const uint32_t table = d[kDfOpctl];
    if (table > opctl_[0]) {
      run_.say("FMTGENB - OPCTL table " + std::to_string(table) + " not supplied");
      return kFgbTooSmall;
    }
    unsigned char address[2];
    if (int32_t rc = fgb_screen_address(run_, d[kDfLine], d[kDfColumn], address)) return rc;
    if (int32_t rc = grow(table ? 8 : 6, at)) return rc;
    unsigned char* e = b_.bytes + *at;
    e[0] = table ? 2 : 0;
    e[2] = address[0];
    e[3] = address[1];
    put_be16(e + 4, (k - 1) * 2);
    if (table) {
      put_be16(e + 6, table);
      if (int32_t rc = fgb_register(run_, s_.opctl_pointers, kFgbOpctlPointersLine, *at + 6)) {
        return rc;
      }
    }
    longest_ = std::max<uint32_t>(longest_, d[kDfLength]);
    return 0;
  }

  // Keys are held in fixed slots of s bytes, key 1 first. A slot filled with 0xFF is an unset key.
  int32_t pf_keys() {
    const uint32_t s = s_.area3[kA3PfkWidth];
    const unsigned char* slots = s_.area4 + s_.pfk_table;
    auto unset = [&](uint32_t key) {
      const unsigned char* slot = slots + (key - 1) * s;
      for (uint32_t i = 0; i < s; ++i) {
        if (slot[i] != 0xFF) return false;
      }
      return true;
    };
    uint32_t at = 0;
    if (int32_t rc = grow(kPfkEntry, &at)) return rc;
    put_be16(b_.bytes + kHdPfk, at);
    for (uint32_t o : {0u, 2u, 4u, 10u, 12u, 14u}) put_be16(b_.bytes + at + o, 0xFFFF);
    put_be16(b_.bytes + at + 4, (get_le16(s_.area3 + kA3PfkDfld) - 1u) * 2);
    // n is the highest key set, at least 1. With only keys 1 and 12 set, n is 12 and the table
    // takes 2 + 24 = 26 bytes; the fields of keys 2 to 11 stay 0.
    uint32_t n = 1;
    for (uint32_t key = 1; key <= 24; ++key) {
      if (!unset(key)) n = key;
    }
    put_be16(b_.bytes + at + 8, fgb_block_length(b_));
    uint32_t table = 0;
    if (int32_t rc = grow(2 + 2 * n, &table)) return rc;
    b_.bytes[table] = static_cast<unsigned char>(n);
    b_.bytes[table + 1] = static_cast<unsigned char>(s - 1);
    constexpr uint16_t kCommands[6] = {0, 0xFFF8, 0xFFEC, 0xFFF4, 0xFFF0, 0xFFE8};
    for (uint32_t key = 1; key <= n; ++key) {
      const uint32_t field = table + 2 * key;
      const unsigned char* slot = slots + (key - 1) * s;
      if (unset(key)) continue;
      // A first byte of 1 to 5 selects a command, not text. Its code is stored as it stands and
      // not registered as a literal pointer, so appending the pool must not relocate it.
      if (slot[0] >= 1 && slot[0] <= 5) {
        put_be16(b_.bytes + field, kCommands[slot[0]]);
        continue;
      }
      if (int32_t rc = fgb_literal(run_, b_, field, slot, s, s)) return rc;
    }
    return 0;
  }

  // Appends each table's conditions once and points all fields naming that table at the same list.
  int32_t opctl_tables() {
    bool resolved[kFgbOpctlPointers] = {};
    for (uint32_t t = 1; t <= opctl_[0]; ++t) {
      const unsigned char* table = opctl_ + 1 + kFgbOpctlTable * (t - 1);
      const uint32_t count = table[kOpCount];
      if (count > kOpMaxConditions) {
        const std::string name(reinterpret_cast<const char*>(table + kOpName), 8);
        run_.say("FMTGENB - OPCTL table " + name.substr(0, name.find_last_not_of(' ') + 1) +
                 " has more than 10 conditions");
        return kFgbTooSmall;
      }
      for (uint32_t i = 0; i < s_.opctl_pointers.count; ++i) {
        unsigned char* field = b_.bytes + s_.opctl_pointers.field[i];
        if (resolved[i] || get_be16(field) != t) continue;
        // The offset is taken before the conditions are added, so it is that of the table's first
        // condition.
        put_be16(field, fgb_block_length(b_));
        resolved[i] = true;
      }
      uint32_t at = 0;
      for (uint32_t c = 0; c < count; ++c) {
        const unsigned char* cond = table + kOpConditions + kOpConditionSize * c;
        if (int32_t rc = grow(kCondition, &at)) return rc;
        unsigned char* e = b_.bytes + at;
        const uint32_t number = get_be16(cond + kCoNumber);
        e[0] = 7;
        e[3] = operator_code(cond + kCoOperator);
        e[6] = function_code(cond + kCoFunction);
        if (cond[kCoKind] == 'L') {
          e[1] = 0x80;
          put_be16(e + 4, number - 1);
        } else {
          e[1] = 0x40;
          e[2] = static_cast<unsigned char>(number - 1);
          // Here number is the length of the compared text. Up to 30 characters are copied; with
          // number 40 the other 10 are the blanks fgb_pool_reset left in the pool.
          if (int32_t rc = fgb_literal(run_, b_, at + 4, cond + kCoValue, kCoValueSize, number)) {
            return rc;
          }
        }
      }
      // Byte 0 holds 7, the size of a condition and so the distance to the next; the last one gets
      // 0. Three conditions read 7, 7, 0.
      if (count > 0) b_.bytes[at] = 0;
    }
    return 0;
  }

  FgbRun& run_;
  FgbState& s_;
  FgbBlock& b_;
  // One count byte, then the tables at a fixed size. The count is read even when no field names a
  // table, so the pointer may not be null.
  const unsigned char* opctl_;
  uint32_t longest_ = 0;
};

}  // namespace

// Builds into run.s.device_block and resets it first, so a block built there earlier must have
// been taken away before this call.
int32_t fgb_build_dif(FgbRun& run, const unsigned char* opctl) {
  return DifBuilder(run, opctl).build();
}
