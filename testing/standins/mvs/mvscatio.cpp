// MVSCATIO, the catalog reader as the dynamic-allocation module calls it: a stand-in that runs the
// entry protocol, records each call in the stand-ins' recorder (the 4-character function and the
// 44-byte data-set name at the start of the catalog record) and answers what its script holds
// (mvsscript.h): CAT-STATUS big-endian in the fifth item, the scripted catalog fields written
// into the record, and the result. Unscripted it answers status 16 (not found) and result 0.
#include "cobkit_prog.h"
#include "mvsscript.h"
#include "zkrecord.h"

ZK_KIT_MODULE();

namespace {

unsigned char ws[1];
ZkKitProgram program = zk_kit_program("MVSCATIO\0", ws, sizeof ws, nullptr, 0);
constexpr auto kParams = zk_kit_params<5>();
constexpr size_t kRecord = 10476;
constexpr uint32_t kNotFound = 16;

}  // namespace

ZK_KIT_ENTRY int32_t MVSCATIO(ZK_KIT_ARGS) {
  return zk_kit_run(program, kParams.data(), ZK_KIT_ARGV, [](void** linkage, ProgramFrame&) {
    int32_t seen = 0;
    while (seen < 5 && linkage[seen]) ++seen;
    zk_record_call("MVSCATIO", seen);
    if (seen < 5) return 0;
    auto* record = static_cast<unsigned char*>(linkage[2]);
    zk_record_item(linkage[0], 4);
    zk_record_item(record, 44);
    uint32_t status = kNotFound;
    int32_t result = 0;
    mvs_cat_apply(record, kRecord, &status, &result);
    auto* out = static_cast<unsigned char*>(linkage[4]);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(status >> (24 - 8 * i));
    return result;
  });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(MVSCATIO)
ZK_KIT_ENTRY_NAMES_END;
