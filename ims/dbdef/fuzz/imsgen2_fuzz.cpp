// Fuzzes the record moves and checks of IMSGEN2.DAT: the input is a stored record as a file may
// hold it (cut or padded to the record area). It is read as a read delivers it (the fix-up, then
// into an I/O area with guard bytes) and written back as a write takes it. Traps when a move
// writes past the I/O form or the stored record of its type, when a corrected type "1" or "2"
// record still holds a value outside a field's set, or when correcting it a second time changes
// it (except the byte exchange of a record whose byte-order flag is "R", which a second pass
// undoes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ims/common/imscommon.h"
#include "ims/dbdef/imsgen2.h"

namespace {

constexpr unsigned char kGuard = 0xA5;

void check(bool ok) {
  if (!ok) std::abort();
}

bool in(unsigned char c, const char* values) { return c != 0 && std::strchr(values, c); }

void check_system(const unsigned char* io) {
  const char* const sets[] = {"YNR", "YN", "MS", "MS", "YN", "SP", "YN", "UL"};
  for (int i = 0; i < 8; ++i) check(in(io[47 + i], sets[i]));
  check(in(io[81], "YN") && in(io[82], "RCW") && in(io[83], "YN") && in(io[84], "YN"));
  const uint16_t size = rt_get_be16(io + 41);
  check(size == 0 || (size >= 12 && size <= 30720));
  check(rt_get_be16(io + 65) != 0 && rt_get_be16(io + 77) <= 2036 &&
        rt_get_be16(io + 79) <= 2036 && rt_get_be16(io + 85) <= 2700);
  check(io[67] <= 2 && io[69] <= 4 && io[73] <= 14 && io[74] <= 14);
  check(rt_get_be32(io + 13) <= 24595999);
}

void check_program(const unsigned char* io) {
  check(in(io[192], "YN") && in(io[193], "ITS ") && in(io[210], " SsMm") && in(io[211], "YN") &&
        in(io[212], "UL"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsigned char record[imsgen2::kRecordMax + 16];
  std::memset(record, kGuard, sizeof record);
  std::memset(record, ' ', imsgen2::kRecordMax);
  std::memcpy(record, data, size < imsgen2::kRecordMax ? size : imsgen2::kRecordMax);
  imsgen2::read_fix_up(record);

  unsigned char io[imsgen2::kLongIo + 64];
  std::memset(io, kGuard, sizeof io);
  imsgen2::record_to_io(record, io);
  const uint32_t io_length = record[0] == '1' ? imsgen2::kShortIo : imsgen2::kLongIo;
  for (size_t i = io_length; i < sizeof io; ++i) check(io[i] == kGuard);
  if (io[0] == '1') check_system(io);
  if (io[0] == '2') check_program(io);
  if (io[imsgen2::kIoByteOrder] != 'R') {
    unsigned char again[sizeof io];
    std::memcpy(again, io, sizeof io);
    imsgen2::normalise(again);
    check(std::memcmp(again, io, sizeof io) == 0);
  }

  // Written back: the stored record of its type, no further.
  std::memset(record, kGuard, sizeof record);
  imsgen2::io_to_record(io, record);
  imsgen2::stamp(record, "951231", "23595999");
  const uint32_t stored = imsgen2::stored_length(record[0]);
  for (size_t i = stored; i < sizeof record; ++i) check(record[i] == kGuard);
  check(record[9] == 1 && rt_get_be32(record + 10) == 19951231);
  return 0;
}
