// AIBFLOOR, the AIBTDLI benchmark's measure of the least a GU can cost (never part of the tests):
// a module built as DLIAIBX is whose entry makes the calls an AIB-form GU must make, with the
// items AIBTDLI gives them, and nothing else: its own entry, the manager's GETI and the caller's
// two blocks through the manager's cells, the count of items passed, the AIB's address put in the
// interface area, the ACB table's "PCB3", the PCB's address from the PSB and put in the AIB's
// resource field, the three questions of the caller's classification to the program information,
// and the DL/I processor with its 19 items. None of AIBTDLI's own logic runs (the call form, the
// AIB copy, the PCB search by name, the trace switches, the status mapping).
#include "cobkit_prog.h"
#include "cobproginf.h"
#include "ims/common/imsentry.h"
#include "ims/interfaces/aibcall.h"

ZK_IMS_MODULE_STUBS();
ZK_BIND_STUB(CBL_GET_PROGRAM_INFO);

namespace {

using namespace aibcall;

ImsNames& g_names = aib_names();
ZkKitProgram g_program = ims_program("AIBFLOOR\0", 8, g_names);

constexpr auto kParams = zk_kit_params<kMaxParams>();

// The calls of one GU on the PSB's second PCB: items 0 the function, 1 the AIB, 2 the I/O area,
// 3 on the segment search arguments, as AIBTDLI takes them (the AIB's contents are not read).
int32_t floor_call(const ImsOps& ops, void* const* items) {
  const ImsBlocks blocks = ims_blocks(ops, g_names);
  unsigned char* work = ims_alloc(ops, g_names, blocks, blocks.work + aibwork::kCell,
                                  aibwork::kSize, aibwork::kBlockId, nullptr);
  unsigned char* area = ims_alloc(ops, g_names, blocks, blocks.geti + imscb::kGetiInterfaceCell,
                                  aibif::kSize, aibif::kBlockId, nullptr);
  ops.param_count(ops.context);
  ops.addr32_put(area + aibif::kAibAddress, items[1]);

  unsigned char* word = area + aibif::kTableWord;
  std::memcpy(word, "PCB3", 4);
  int32_t rc = 0;
  ims_call_optional(ops, g_names, kAibSiteTable, {ims_ref(word, 4), ims_ref(work, aibwork::kSize)},
                    &rc);
  const auto* psb = static_cast<const unsigned char*>(ops.addr32_get(work + aibwork::kPsb));
  if (!psb) return 8;
  auto* pcb = static_cast<unsigned char*>(
      ops.addr32_get(psb + kPsbEntries + kPsbEntrySize + kEntryAddress));
  ops.addr32_put(area + aibif::kAib + aib::kResourceAddress, pcb);

  ProgramInfoParams block{};
  block.size = sizeof block;
  block.flags = COB_PINFO_HANDLE | COB_PINFO_ATTRIBUTES;
  char name[9];
  uint32_t length = sizeof name;
  CBL_GET_PROGRAM_INFO(0, &block, name, &length);
  block.flags |= COB_PINFO_SKIP_SUBSYSTEMS;
  length = sizeof name;
  CBL_GET_PROGRAM_INFO(2, &block, name, &length);
  length = sizeof name;
  CBL_GET_PROGRAM_INFO(3, &block, name, &length);

  ImsArg args[kMaxParams];
  args[0] = ims_ref(area + aibif::kCount, aibif::kSize - aibif::kCount);
  args[1] = ims_ref(items[0], 4);
  args[2] = ims_ref(pcb, kPcbSize);
  args[3] = ims_ref(items[2], 64);
  for (int i = 0; i < kSsas; ++i) args[4 + i] = ims_ref(items[3 + i], 0);
  return ops.call(ops.context, g_names.cell(kAibSiteDli), args, kMaxParams, 0, nullptr);
}

}  // namespace

ZK_KIT_ENTRY int32_t AIBFLOOR(ZK_KIT_ARGS) {
  return ims_entry(g_program, 8, kParams.data(), ZK_KIT_ARGV,
                   [](void** linkage, const ImsOps& ops) { return floor_call(ops, linkage); });
}

ZK_KIT_MODULE_INFO();

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(AIBFLOOR)
ZK_KIT_ENTRY_NAMES_END;
