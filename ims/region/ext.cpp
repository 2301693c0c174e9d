/*
 * Registers ZKIMSEX2 as an exit procedure, withdraws it again, and shuts the environment down at
 * run-unit end. The three entry points share ExtState, whose installed flag decides whether a
 * removal has anything to withdraw. Each of them brackets its work with trace calls made from the
 * manager's blocks.
 */
#include "ims/region/ext.h"

#include <cstring>

namespace {

constexpr uint8_t kTraceInstall = 0x66, kTraceEnd = 0x6D, kTraceRemove = 0x6E;
constexpr uint8_t kPriority = 120;
constexpr uint8_t kInstall = 3, kRemove = 1;
constexpr uint32_t kCancelPhysical = 1;
constexpr uint32_t kChainAnchor = 8;  // in each of the manager's three blocks

// Same order as the names in ext_names, since a site selects its name by position.
enum ExtSite : int { kSiteCan = kImsModuleSites, kSiteFreeAll, kSiteTerm };

// Removes the installed procedure: 0, or 4 when none was installed.
int32_t remove_installed(ExtState& s, const ExtOps& ops) {
  if (s.installed != 'Y') return 4;
  s.installed = 'N';
  s.function = kRemove;
  ops.exit_proc(&s.function, &s.block);
  return 0;
}

// The name must fit s.name, because the copy is not bounded.
void cancel(ExtState& s, const ExtOps& ops, const char* name) {
  std::memset(s.name, ' ', sizeof s.name);
  std::memcpy(s.name, name, std::strlen(name));
  ops.cancel(kCancelPhysical, s.name);
}

}  // namespace

ImsNames& ext_names() {
  static ImsNames names{"DBX42CAN", "ZKIMSCB_FREE_ALL", "ZKIMSCB_TERM"};
  return names;
}

int32_t ext_install(ExtState& s, const ExtOps& ops) {
  const ImsOps& ims = *ops.ims;
  const ImsBlocks b = ims_blocks(ims, ext_names());
  const ImsTrace trace(ims, b, kTraceInstall);
  int32_t rc = trace.before(0);
  // Withdrawn first so that a repeated install does not register twice; the answer 4 is ignored
  // here.
  remove_installed(s, ops);
  const uint8_t code = b.region[imscb::kRegionKind];
  // For kinds 1 and 2 nothing is registered, and rc stays what trace.before answered.
  if (code != 1 && code != 2) {
    s.function = kInstall;
    s.block.priority = kPriority;
    s.block.procedure = reinterpret_cast<cbl_exit_proc_t>(ops.eloc("ZKIMSEX2", 8));
    rc = ops.exit_proc(&s.function, &s.block);
    s.installed = 'Y';
  }
  return trace.after(rc);
}

int32_t ext_remove(ExtState& s, const ExtOps& ops) {
  const ImsOps& ims = *ops.ims;
  const ImsBlocks b = ims_blocks(ims, ext_names());
  const ImsTrace trace(ims, b, kTraceRemove);
  trace.before(0);
  return trace.after(remove_installed(s, ops));
}

void ext_run_unit_end(ExtState& s, const ExtOps& ops) {
  const ImsOps& ims = *ops.ims;
  ImsNames& names = ext_names();
  const ImsBlocks b = ims_blocks(ims, names);
  const ImsTrace trace(ims, b, kTraceEnd);
  trace.before(0);
  // Read before the manager ends: the blocks may go with it.
  const bool dbc = b.region[imscb::kRegionKind] == 1;
  // Only the flag is cleared, so a later ext_remove answers 4 without calling exit_proc.
  s.installed = 'N';
  std::memcpy(s.word, "EXIT    ", 8);
  ims_call(ims, names, kSiteCan, {ims_ref(s.word, 8)});
  for (const char* name : {"ZKIMSSYS", "DBX42SYS", "ZKEXEC", "DBX42CAN", "ZKIMSJCL"}) {
    cancel(s, ops, name);
  }
  if (dbc) return;
  for (unsigned char* block : {b.region, b.geti, b.work}) {
    ims_call(ims, names, kSiteFreeAll, {ims_ref(block + kChainAnchor, 4)});
  }
  // Follows the freeing of the three chains, whose anchors lie in the manager's blocks.
  ims_call(ims, names, kSiteTerm, {});
  cancel(s, ops, "ZKIMSCB");
}
