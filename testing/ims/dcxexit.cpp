// A fake data-capture exit, built once per name (ZK_DCX_ENTRY, the module's one entry): a kit
// program taking the XPCB, recorded under its name through the stand-ins' recorder.
//
// The record holds the XPCB (124 bytes), then the exit's call count (native fullword, kept in
// its working storage, so a CANCEL starts it again at 1), then the blocks the XPCB's addresses
// lead to, each empty when its address is 0 or leads nowhere: the database data at 28 (its
// 2-byte length and the data), the concatenated key at 76 (length at 74), the data and
// before-image XSDBs at 80 and 84 (56 bytes, key and data), the work area at 104 (256 bytes),
// and last the parent XSDBs along the chain from 88 through each XSDB's offset 8. Addresses are
// resolved as an exit does it, through DBX42SYS "ZKPM    " function 4 (native from mapped), the
// address taken as native while no mapping is in force (result 2); those calls are not
// recorded. A script under the exit's name (request "") writes its return and reason codes
// (item 0, offsets 16 and 18) and gives its result.
#include <vector>

#include "imsexec.h"
#include "imsstandin.h"

ZK_KIT_MODULE();

#define ZK_DCX_TEXT(NAME) #NAME
#define ZK_DCX_STRING(NAME) ZK_DCX_TEXT(NAME)
#define ZK_DCX_EXIT ZK_DCX_STRING(ZK_DCX_ENTRY)

namespace {

using imsexec::be16;
using imsexec::be32;

constexpr uint32_t kXpcb = 124;
constexpr uint32_t kXsdb = 56;
constexpr uint32_t kWorkArea = 256;
constexpr int kLevels = 15;

unsigned char ws[4];
ZkKitProgram program = zk_kit_program(ZK_DCX_EXIT "\0", ws, sizeof ws, nullptr, 0);
thread_local ProgramFrame* current = nullptr;

// The native address of the mapped address at p (big-endian), or null.
const unsigned char* resolve(const unsigned char* p) {
  const uint32_t mapped = be32(p);
  if (mapped == 0) return nullptr;
  char request[] = "ZKPM    ";
  unsigned char zkpm[14] = {4};
  std::memcpy(zkpm + 6, &mapped, 4);
  zk_kit_call(*current, "DBX42SYS", request, zkpm);
  unsigned char cell[4];
  std::memcpy(cell, zkpm[1] == 2 ? zkpm + 6 : zkpm + 2, 4);
  if (zkpm[1] != 1 && zkpm[1] != 2) return nullptr;
  return static_cast<const unsigned char*>(ow_addr32_get(cell));
}

std::string bytes(const unsigned char* p, size_t n) {
  return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

std::string xsdb(const unsigned char* x) {
  return x ? bytes(x, kXsdb + be16(x + 34) + be16(x + 42)) : std::string();
}

uint32_t width(const ImsCall&, int) { return kXpcb; }

int32_t act(ImsCall& c) {
  uint32_t calls;
  std::memcpy(&calls, ws, 4);
  ++calls;
  std::memcpy(ws, &calls, 4);
  const unsigned char* x = c.item(0);
  if (!x || !c.recording) return 0;
  const bool sys = ims_script_recording("DBX42SYS") != 0;
  ims_script_record("DBX42SYS", 0);
  std::vector<std::string> blocks;
  const unsigned char* data = resolve(x + 28);
  blocks.push_back(data ? bytes(data, 2 + be16(data)) : std::string());
  blocks.push_back(bytes(resolve(x + 76), be16(x + 74)));
  blocks.push_back(xsdb(resolve(x + 80)));
  blocks.push_back(xsdb(resolve(x + 84)));
  blocks.push_back(bytes(resolve(x + 104), kWorkArea));
  const unsigned char* parent = resolve(x + 88);
  for (int level = 0; parent && level < kLevels; ++level) {
    blocks.push_back(xsdb(parent));
    parent = resolve(parent + 8);
  }
  ims_script_record("DBX42SYS", sys);
  ims_note(c, ws, 4);
  for (const std::string& b : blocks) ims_note(c, b.data(), b.size());
  return 0;
}

constexpr ImsStandin kExit{ZK_DCX_EXIT, 1, width, nullptr, act};

}  // namespace

ZK_KIT_ENTRY int32_t ZK_DCX_ENTRY(ZK_KIT_ARGS) {
  static constexpr auto params = zk_kit_params<1>();
  return zk_kit_run(program, params.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame& frame) {
                      current = &frame;
                      return ims_standin_call(kExit, linkage, frame);
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME_AS(ZK_DCX_ENTRY, ZK_DCX_EXIT)
ZK_KIT_ENTRY_NAMES_END;
