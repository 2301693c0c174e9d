// IMSPUTLI, the MFS generator's listing: CALL "IMSPUTLI" USING request [, name or line]
// (mfsreport.h). Writes through the byte-stream routines, whose disk driver creates a file
// owner-only and opens an existing name without following a link. The listing's state lives in
// the working storage taken at the first entry, so a CANCEL starts it afresh; the cancel routine
// closes an open listing first.
#include "cobbytefile.h"
#include "cobkit_prog.h"
#include "ims/common/imsmodule.h"
#include "modules/mfs/mfsreport.h"

ZK_KIT_MODULE();
ZK_IMS_MODULE_STUBS();
ZK_BIND_STUB(CBL_OPEN_FILE);
ZK_BIND_STUB(CBL_READ_FILE);
ZK_BIND_STUB(CBL_WRITE_FILE);
ZK_BIND_STUB(CBL_CLOSE_FILE);

namespace {

using namespace mfs;

ImsNames g_names{};
void cancel(ProgramHeader*);

ZkKitProgram make_program() {
  ZkKitProgram p = ims_program("IMSPUTLI\0", sizeof(ListState), g_names);
  p.header.cancel_entry = reinterpret_cast<void*>(&cancel);
  return p;
}
ZkKitProgram g_program = make_program();
constexpr auto kParams = zk_kit_params<2>();

void put_be(uint8_t* p, int width, uint64_t v) {
  for (int i = width - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

int open_file(const char* name, uint32_t* handle) {
  const uint8_t access = 2 | 8;  // write, open or create
  const uint8_t deny = 3;
  uint8_t device = 0;
  return CBL_OPEN_FILE(name, &access, &deny, &device, handle);
}

int file_size(uint32_t handle, uint64_t* size) {
  uint8_t offset[8] = {}, count[4] = {};
  const uint8_t flags = 128;
  const int status = CBL_READ_FILE(&handle, offset, count, &flags, nullptr);
  uint64_t v = 0;
  for (uint8_t b : offset) v = v << 8 | b;
  *size = v;
  return status;
}

int write_file(uint32_t handle, uint64_t at, const void* data, uint32_t n) {
  uint8_t offset[8], count[4];
  put_be(offset, 8, at);
  put_be(count, 4, n);
  const uint8_t flags = 0;
  return CBL_WRITE_FILE(&handle, offset, count, &flags, data);
}

int close_file(uint32_t handle) { return CBL_CLOSE_FILE(&handle); }

constexpr ListOps kOps{open_file, file_size, write_file, close_file};

ListState& state() { return *reinterpret_cast<ListState*>(g_program.data); }

void cancel(ProgramHeader*) {
  if (g_program.data) list_cancel(state(), kOps);
}

}  // namespace

ZK_KIT_ENTRY int32_t IMSPUTLI(ZK_KIT_ARGS) {
  ims_take_data(g_program, sizeof(ListState));
  return zk_kit_run(g_program, kParams.data(), ZK_KIT_ARGV,
                    [](void** linkage, ProgramFrame&) -> int32_t {
                      return list_request(state(), kOps,
                                          static_cast<const unsigned char*>(linkage[0]),
                                          static_cast<const unsigned char*>(linkage[1]));
                    });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(IMSPUTLI)
ZK_KIT_ENTRY_NAMES_END;
