// ZKIMSIOM, the database I/O module, standing in for the system's own until it is built: an
// IOM-REQUEST (class, function, flag, record length, status) and a file control block. The
// classes of database and library files (X'DA', X'DD', X'DE', X'DF') go to the file handler as
// X'FA' and the function byte (X'FA0F' as X'000F'); X'FA' sends the request's two bytes and
// leaves the request alone; any other class sends its two bytes. Afterwards, for every class
// but X'FA', X'DB' and X'DC', the request's status is the block's, with 9/139 given as "39" and
// 9/013 as "35", and after a read its length is the block's current record length (4 bytes,
// big-endian). An open of a library file (X'DD', X'DF') sets the flag to "N": no file here is
// served remotely. Nothing else of the module is done: no enqueue, trace, retry or message.
//
// Scripts are keyed on the function byte as two upper-case hexadecimal digits ("F6"); a scripted
// call makes no handler call and answers the scripted patches. Recorded: the request (9 bytes)
// and the block (98 bytes short, 216 long) as passed.
#include "imsstandin.h"

ZK_KIT_MODULE();

extern "C" int32_t EXTFH(unsigned char* opcode, unsigned char* block);
ZK_BIND_STUB(EXTFH);

namespace {

constexpr uint32_t kRequest = 9, kShort = 98, kLong = 216;

uint32_t width(const ImsCall& c, int k) {
  if (k == 0) return kRequest;
  return c.item(1)[4] == 0 ? kShort : kLong;
}

std::string function_word(const ImsCall& c) {
  const unsigned char* r = c.item(0);
  if (!r) return {};
  static const char kHex[] = "0123456789ABCDEF";
  const char word[2] = {kHex[r[1] >> 4], kHex[r[1] & 0x0F]};
  return std::string(word, 2);
}

bool read_family(unsigned char f) {
  static const unsigned char kReads[] = {0x8D, 0xD8, 0xD9, 0xF5, 0x8C, 0xDE,
                                         0xDF, 0xF9, 0x8E, 0xDA, 0xDB, 0xF6};
  for (unsigned char r : kReads) {
    if (r == f) return true;
  }
  return false;
}

int32_t act(ImsCall& c) {
  unsigned char* r = c.item(0);
  unsigned char* block = c.item(1);
  if (c.scripted || !r || !block) return c.scripted ? c.result : 0;
  const unsigned char cls = r[0], function = r[1];
  unsigned char code[2] = {cls, function};
  const bool file_class = cls == 0xDA || cls == 0xDD || cls == 0xDE || cls == 0xDF;
  if (file_class) {
    code[0] = 0xFA;
    if (function == 0x0F) code[0] = 0x00;
    if ((cls == 0xDD || cls == 0xDF) && function < 3) r[2] = 'N';
  }
  EXTFH(code, block);
  if (cls == 0xFA || cls == 0xDB || cls == 0xDC) return 0;
  r[7] = block[0];
  r[8] = block[1];
  if (r[7] == '9' && r[8] == 139) std::memcpy(r + 7, "39", 2);
  if (r[7] == '9' && r[8] == 13) std::memcpy(r + 7, "35", 2);
  if (read_family(function)) {
    if (block[4] == 0) {
      r[3] = r[4] = 0;
      r[5] = block[48];
      r[6] = block[49];
    } else {
      std::memcpy(r + 3, block + 88, 4);
    }
  }
  return 0;
}

const ImsStandin kIom{"ZKIMSIOM", 2, width, function_word, act};

}  // namespace

ZK_IMS_ONLY_ENTRY(ZKIMSIOM, kIom);
