// The verb-01 (allocate a data set by name) key table: one entry per key, in the order the verb
// tests them: X'0001' to X'0022' and X'006D'; X'0023' to X'004F'; X'0050' to X'006F' and X'8001'
// to X'801B' in ascending order. The rules and stores are those of dykeys.h.
#include "dynalloc/dykeys.h"

namespace dykeys {
namespace {

using namespace dyreq;

// Shared by keys X'0004', X'0005' and X'0006'. The match is on the whole byte, not bit by bit, so
// X'03' gets fault 103 although X'01' and X'02' are both listed. The elements are 16 bits wide
// because one checker also compares two-byte codes.
constexpr uint16_t kDispositions[] = {0x01, 0x02, 0x04, 0x08};
constexpr uint16_t kSpaceForms[] = {0x02, 0x04, 0x08};
// Combinations have to be listed themselves: X'0A' and X'48' pass, while their common bit X'08'
// alone gets fault 105, as does X'20' without X'01'.
constexpr uint16_t kLabels[] = {0x01, 0x02, 0x04, 0x0A, 0x10, 0x21, 0x40, 0x48};
// X'20' counts only together with X'10', as X'30'; alone it gets fault 106. Key X'0020' keeps
// nothing after the test.
constexpr uint16_t kPasswords[] = {0x10, 0x30};
constexpr uint16_t kInOut[] = {0x40, 0x80};
constexpr uint16_t kAlignments[] = {0x04, 0x08};
constexpr uint16_t kBufferAlignments[] = {0x01, 0x02};
// X'60' is the one accepted combination, X'20' with X'40'; X'18' gets fault 117 although X'08' and
// X'10' each pass.
constexpr uint16_t kBufferings[] = {0x08, 0x10, 0x20, 0x40, 0x60};
constexpr uint16_t kDensities[] = {0x03, 0x43, 0x83, 0xC3, 0xD3};
// Data-set organisations as published (the indexed-sequential X'8000' and X'8100' not among
// them), then those execution supports.
constexpr uint16_t kDsorgs[] = {0x0004, 0x0008, 0x0020, 0x0040, 0x0080, 0x0200, 0x0300,
                                0x0400, 0x0800, 0x1000, 0x2000, 0x2100, 0x4000, 0x4100};
// Second rule of key X'003C'. A code added here must stand in kDsorgs too, since the first rule
// that fails ends the unit before this list is read.
constexpr uint16_t kDsorgsSupported[] = {0x0008, 0x0200, 0x0300, 0x2000, 0x2100, 0x4000, 0x4100};
constexpr uint16_t kErrorOptions[] = {0x10, 0x20, 0x40, 0x80};
constexpr uint16_t kLineSpacings[] = {0x01, 0x09, 0x11, 0x19};
// Record formats as published, then those execution supports (not X'02', X'04', X'08' alone).
constexpr uint16_t kRecfms[] = {0x40, 0x42, 0x44, 0x50, 0x52, 0x54, 0x80, 0x82, 0x84, 0x90, 0x92,
                                0x94, 0xC0, 0x48, 0x4A, 0x4C, 0x58, 0x5C, 0x5A, 0x88, 0x8A, 0x8C,
                                0x98, 0x9A, 0x9C, 0x4E, 0x4F, 0x02, 0x04, 0x08, 0x20};
// Consulted only after kRecfms has let the byte pass: X'02' gets through there and gets fault 129
// here, whereas X'03' is in neither list and already got fault 123.
constexpr uint16_t kRecfmsSupported[] = {0x40, 0x42, 0x44, 0x50, 0x52, 0x54, 0x80,
                                         0x82, 0x84, 0x90, 0x92, 0x94, 0xC0, 0x48,
                                         0x4A, 0x4C, 0x58, 0x5C, 0x5A, 0x88, 0x8A,
                                         0x8C, 0x98, 0x9A, 0x9C, 0x4E, 0x4F, 0x20};
constexpr uint16_t kSubsystemAttributes[] = {0x80};
constexpr uint16_t kBursts[] = {0x02, 0x04};
// Tested before the key is refused, so X'05' gets fault 121 and X'01' to X'04' get DYA0109.
constexpr uint16_t kKey006AValues[] = {0x01, 0x02, 0x03, 0x04};
constexpr uint16_t kRecorgs[] = {0x80, 0x40, 0x20, 0x10};
constexpr uint16_t kAverageUnits[] = {0x80, 0x40, 0x20};
constexpr uint16_t kDsntypes[] = {0x80, 0x40, 0x20, 0x10};
// X'20' and X'10' pass kDsntypes and then get fault 136 here, so only X'80' and X'40' reach the
// store.
constexpr uint16_t kDsntypesSupported[] = {0x80, 0x40};
constexpr uint16_t kSpins[] = {0x80, 0x40};
// Keys X'801A' and X'801B' test against this list and keep nothing.
constexpr uint16_t kPathDispositions[] = {0x04, 0x08};

// Key X'003C': its two value bytes, big-endian, in both lists.
constexpr KeyEntry dsorg() {
  // Built from one() because coded() fixes LEN at 1. LEN of exactly 2 covers both the two-byte
  // comparison and the copy into the field. then() fills only the second rule, so the first is
  // still empty here.
  KeyEntry e = then(one(0x003C, 2, 2, Store::kCopy, kDsorg), 128, kDsorgsSupported);
  // The wider list goes first to keep the two faults apart: X'8000' is in neither list and gets
  // 119, X'0004' is only in this one and gets 128.
  e.rules[0] = {119, kDsorgs};
  // With the default width of 1 only the first byte would be compared: X'4000' would be read as
  // X'40', match X'0040' in kDsorgs and then wrongly get fault 128.
  e.value_width = 2;
  return e;
}

// Rows using this still apply their count, length and code rules first, so a malformed unit gets
// its own fault and only a well-formed one DYA0109. Rows made by unsupported() skip those rules.
constexpr Further kRefused = Further::kNotSupported;

// A key without a row, such as X'005E' or X'8011', makes dy_check_unit answer false with nothing
// done. Some rows share a field: X'0007', X'0008' and X'0009' all write kSpaceUnit, where the two
// constants cannot be mistaken for a 3-byte number, whose largest value is X'00FFFFFF'. X'0022'
// and X'006D' likewise share kExpdt.
constexpr KeyEntry kTable[] = {
    // Names, dispositions, space, volumes, unit, SYSOUT, label and expiration date.
    dd_name(kDdname),
    ds_name(0x0002, Store::kText, kDsname),
    entry(0x0003, {1, 1}, Len::kMember, {1, 8}, Store::kText, kMember),
    coded(0x0004, 103, kDispositions, Store::kCopy, kStatus),
    coded(0x0005, 103, kDispositions, Store::kCopy, kNormalDisp),
    coded(0x0006, 103, kDispositions, Store::kCopy, kCondDisp),
    flag(0x0007, Store::kConst, kSpaceUnit, 0xFFFFFFFF),
    flag(0x0008, Store::kConst, kSpaceUnit, 0xFFFFFFFE),
    one(0x0009, 3, 3, Store::kWord, kSpaceUnit),
    one(0x000A, 3, 3, Store::kWord, kPrimary),
    one(0x000B, 3, 3, Store::kWord, kSecondary),
    one(0x000C, 3, 3, Store::kWord, kDirectory),
    flag(0x000D, Store::kConst, kRelease, 0x80),
    coded(0x000E, 104, kSpaceForms, Store::kCopy, kSpaceForm),
    flag(0x000F, Store::kConst, kRound, 0x80),
    each(0x0010, {1, 255}, {1, 6}, kVolserCount, kVolsers, kVolserWidth),
    flag(0x0011),
    one(0x0012, 2, 2),
    one(0x0013, 1, 1),
    ds_name(0x0014),
    one(0x0015, 1, 8, Store::kText, kUnit),
    one(0x0016, 1, 1),
    flag(0x0017),
    entry(0x0018, {0, 1}, Len::kRange, {1, 1}, Store::kCopy, kSysoutClass),
    with(one(0x0019, 1, 8, Store::kText, kSysoutPgm), Further::kSysoutPgm),
    one(0x001A, 1, 4, Store::kText, kSysoutForm),
    one(0x001B, 3, 3, Store::kWord, kOutlim),
    flag(0x001C, Store::kConst, kClose, 0x80),
    one(0x001D, 1, 1, Store::kCopy, kCopies),
    coded(0x001E, 105, kLabels, Store::kCopy, kLabel),
    one(0x001F, 2, 2, Store::kCopy, kDsseq),
    coded(0x0020, 106, kPasswords),
    coded(0x0021, 107, kInOut),
    with(one(0x0022, 5, 5, Store::kExpdt, kExpdt), Further::kDate),
    with(one(0x006D, 7, 7, Store::kExpdt, kExpdt), Further::kDate),

    // Retention, dummy and terminal, forms and character sets, DCB references and attributes.
    one(0x0023, 2, 2),
    flag(0x0024, Store::kConst, kDummy, 0x80),
    one(0x0025, 1, 4, Store::kText, kFcb),
    coded(0x0026, 108, kAlignments),
    one(0x0027, 1, 17),
    flag(0x0028, Store::kConst, kTermFlag, 0x80),
    one(0x0029, 1, 4, Store::kText, kUcs),
    flag(0x002A),
    flag(0x002B),
    ds_name(0x002C, Store::kText, kDcbDsname),
    one(0x002D, 1, 8, Store::kText, kDcbDdname),
    coded(0x002E, 118, kBufferAlignments),
    coded(0x002F, 117, kBufferings),
    one(0x0030, 2, 2, Store::kCopy, kBlksize),
    one(0x0031, 1, 1),
    one(0x0032, 2, 2),
    one(0x0033, 1, 1),
    one(0x0034, 1, 1),
    one(0x0035, 1, 1),
    one(0x0036, 1, 1),
    one(0x0037, 1, 1),
    one(0x0038, 2, 2),
    unsupported(0x0039),
    unsupported(0x003A),
    coded(0x003B, 138, kDensities),
    dsorg(),
    coded(0x003D, 120, kErrorOptions),
    unsupported(0x003E),
    unsupported(0x003F),
    one(0x0040, 1, 1, Store::kCopy, kKeylen),
    one(0x0041, 3, 3),
    one(0x0042, 2, 2, Store::kCopy, kLrecl),
    unsupported(0x0043),
    unsupported(0x0044),
    entry(0x0045, kAnyCount, Len::kNone, {0, 0}),
    unsupported(0x0046),
    unsupported(0x0047),
    coded(0x0048, 122, kLineSpacings, Store::kCopy, kLineSpacing),
    then(coded(0x0049, 123, kRecfms, Store::kCopy, kRecfm), 129, kRecfmsSupported),
    unsupported(0x004A),
    unsupported(0x004B),
    unsupported(0x004C),
    unsupported(0x004D),
    unsupported(0x004E),
    unsupported(0x004F),

    // The remaining keys, ascending; those refused whatever they hold among them.
    one(0x0050, 1, 8),
    unsupported(0x0051),
    flag(0x0052, Store::kConst, kPermanent, 0x80),
    flag(0x0053, Store::kConst, kConvertible, 0x80),
    unsupported(0x0054),
    one(0x0055, 8, 255, Store::kReturnUnit),
    one(0x0056, 44, 255, Store::kReturnUnit),
    one(0x0057, 2, 2, Store::kReturnUnit),
    one(0x0058, 1, 8, Store::kText, kSysoutUser),
    flag(0x0059, Store::kConst, kSysoutHold, 0x80),
    unsupported(0x005A),
    unsupported(0x005B),
    entry(0x005C, {0, 1}, Len::kRange, {1, 4}),
    one(0x005D, 6, 6, Store::kReturnUnit),
    entry(0x005F, {0, 1}, Len::kRange, {1, 4}),
    each(0x0060, {1, 254}, {0, 67}),
    flag(0x0061),
    with(coded(0x0062, 119, kSubsystemAttributes), Further::kNotice),
    one(0x0063, 1, 8, Store::kText, kUserid),
    coded(0x0064, 125, kBursts),
    each(0x0065, {1, 4}, {1, 4}, kCharsCount, kChars, 4),
    each(0x0066, {1, 8}, {1, 1}, kCopygCount, kCopyg, 1),
    with(one(0x0067, 1, 4), kRefused),
    with(one(0x0068, 1, 1), kRefused),
    with(one(0x0069, 1, 4), kRefused),
    with(coded(0x006A, 121, kKey006AValues), kRefused),
    with(flag(0x006B), kRefused),
    flag(0x006C),
    unsupported(0x006F),
    unsupported(0x8001),
    with(each(0x8002, {1, 128}, {1, 26}), kRefused),
    with(one(0x8003, 1, 26), kRefused),
    one(0x8004, 1, 8),
    one(0x8005, 1, 8),
    one(0x8006, 1, 8, Store::kText, kDataclas),
    coded(0x800B, 112, kRecorgs, Store::kCopy, kRecorg),
    one(0x800C, 4, 4, Store::kCopy, kKeyoff),
    one(0x800D, 1, 44, Store::kRefdd, kRefdd),
    with(second_value(entry(0x800E, {1, 2}, Len::kRange, {1, 8}), {1, 1}), kRefused),
    ds_name(0x800F, Store::kText, kLikeDsname),
    coded(0x8010, 113, kAverageUnits),
    then(coded(0x8012, 114, kDsntypes, Store::kCopy, kDsntype), 136, kDsntypesSupported),
    coded(0x8013, 115, kSpins, Store::kCopy, kSpin),
    one(0x8014, 4, 4),
    with(one(0x8017, 1, 255), kRefused),
    one(0x8018, 4, 4),
    with(one(0x8019, 4, 4), kRefused),
    coded(0x801A, 116, kPathDispositions),
    coded(0x801B, 116, kPathDispositions),
};
// Stops the build when, for instance, a coded() row copies its single byte into a wider field, or
// a value walk could overrun its field: X'0065' needs 4 times 4, so 16 bytes in kChars.
static_assert(dy_table_well_formed(kTable));
// X'0001' to X'0022' are 34 keys and X'006D' makes 35; X'0023' to X'004F' are 45. The last two
// terms together cover the third range, 29 keys up to X'006F' and 20 from X'8001'. Adding or
// dropping a row means changing this sum of 129.
static_assert(std::size(kTable) == 35 + 45 + 33 + 16, "every key of the verb's three ranges");

}  // namespace

// The result is a view, not a copy; it stays valid because kTable has static storage.
// dy_verb_table returns it for verb 1.
KeyTable dy_verb01_table() { return {kTable}; }

}  // namespace dykeys
