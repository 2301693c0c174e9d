// The steps every IMS module shares: the control-block manager's blocks of the calling thread,
// per-caller blocks obtained through the manager's size cell, one-time set-ups under the
// manager's thread lock, and the trace hooks.
//
// The manager's entries are the first sites of every module's call-name table (ImsNames puts
// them there), so a module's own sites start at kImsModuleSites:
//
//   enum Site { kSiteLit = kImsModuleSites, kSiteDli };
//   ImsNames g_names{"DBX42LIT", "COBOLDLI"};
//   ...
//   const ImsBlocks b = ims_blocks(ops, g_names);
//   ImsTrace trace(ops, b, 0x01);
//   int32_t rc = trace.before(0);
//   ...
//   return trace.after(rc);
#pragma once

#include <cstdint>

#include "ims/common/imsops.h"
#include "rts/core/rtbytes.h"  // the big-endian fields of the mainframe layouts

// Sites of the manager's entries in every module's call-name table.
enum ImsManagerSite : int {
  kImsSiteGeti = 0,    // ZKIMSCB_GETI
  kImsSiteAlloc,       // ZKIMSCB_ALLOC
  kImsSiteLock,        // ZKIMSCB_THREAD_LOCK
  kImsSiteUnlock,      // ZKIMSCB_THREAD_UNLOCK
  kImsModuleSites      // the module's own sites start here
};

// Fields of the manager's blocks (offsets from each block's start).
namespace imscb {
// IMSCB-GETI-BLOCK.
inline constexpr uint32_t kGetiInterfaceCell = 20;  // per-caller block cells at 20, 24, 28
inline constexpr uint32_t kGetiRegion = 84;
inline constexpr uint32_t kGetiWork = 88;
inline constexpr uint32_t kGetiSession = 120;  // file-server session number, big-endian
inline constexpr uint32_t kGetiSizeCell = 128;
inline constexpr uint32_t kGetiUser = 132;   // 8 characters
inline constexpr uint32_t kGetiGroup = 140;  // 8 characters
// IMSCB-REGION-BLOCK (the system block).
inline constexpr uint32_t kRegionKind = 24;
inline constexpr uint32_t kRegionLockSwitch = 26;  // 1: take the thread lock
inline constexpr uint32_t kRegionTraceFlags = 32;  // the trace-flag block, 0: no tracing
inline constexpr uint32_t kRegionBeforeHook = 640;
inline constexpr uint32_t kRegionAfterHook = 644;
inline constexpr uint32_t kRegionDataHook = 648;
// IMSCB-TRACE-FLAGS.
inline constexpr uint32_t kTraceFlagWord = 680;
inline constexpr uint32_t kTraceCalls = 0x10;  // call hooks
inline constexpr uint32_t kTraceData = 0x08;   // data hooks; the database I/O trace switch
// IMSCB-WORK-BLOCK: the trace argument area.
inline constexpr uint32_t kWorkResult = 176;       // 8 bytes: return code big-endian, 0; data
inline constexpr uint32_t kWorkResultCopy = 188;   // the return code again, big-endian
inline constexpr uint32_t kWorkDataLength = 192;   // native length of a data event
inline constexpr uint32_t kWorkDataWord = 196;     // a data event's second word
// IMSCB-WORK-BLOCK: the window message's id (6 characters) and the answer or item after it.
inline constexpr uint32_t kWorkWindowId = 296;
inline constexpr uint32_t kWorkWindowAnswer = 302;
}  // namespace imscb

// Run-time errors the modules raise.
inline constexpr int kImsErrNoMemory = 105;
inline constexpr int kImsErrAddress = 114;      // an address that does not fit a 4-byte field
inline constexpr int kImsErrNullProcedure = 198;

// The calling thread's blocks, as ZKIMSCB_GETI answers them. The trace-flag block is taken once,
// at the module's entry; it may be null.
struct ImsBlocks {
  unsigned char* geti;
  unsigned char* region;
  unsigned char* work;
  unsigned char* trace_flags;
};

// Calls ZKIMSCB_GETI and follows the block to the region and work blocks and the trace flags. A
// block the manager does not give is run-time error 105.
ImsBlocks ims_blocks(const ImsOps& ops, ImsNames& names);

// The caller's block whose 4-byte address cell is anchor: when the cell is 0, ZKIMSCB_ALLOC is
// called with the anchor, the size through the size cell at IMSCB-GETI-BLOCK 128 and the block
// id by value, and a block the size cell then marks as new is zero-filled; *created tells so
// (when created is not null). A block the manager does not give is run-time error 105.
unsigned char* ims_alloc(const ImsOps& ops, ImsNames& names, const ImsBlocks& blocks,
                         unsigned char* anchor, uint32_t size, uint16_t id, bool* created);

// Runs setup once: the done flag is tested, and when it is clear tested again under
// ZKIMSCB_THREAD_LOCK, which is taken only when region byte 26 is 1; setup runs when the flag is
// still clear and sets it. The flag lies in the module's working storage, so a CANCEL of the
// module runs the set-up again.
template <class Setup>
void ims_once(const ImsOps& ops, ImsNames& names, const ImsBlocks& blocks, bool& done,
              Setup&& setup) {
  if (__atomic_load_n(&done, __ATOMIC_ACQUIRE)) return;
  const bool lock = blocks.region[imscb::kRegionLockSwitch] == 1;
  if (lock) ims_call(ops, names, kImsSiteLock, {});
  if (!__atomic_load_n(&done, __ATOMIC_ACQUIRE)) {
    setup();
    __atomic_store_n(&done, true, __ATOMIC_RELEASE);
  }
  if (lock) ims_call(ops, names, kImsSiteUnlock, {});
}

// The trace hooks of one call of a module whose trace number is module. Each hook runs only
// while the trace-flag block taken at entry is not null and its flag bit is set, the flag word
// read afresh before each; each answers the hook's result, which becomes the module's return
// code, or the return code it was given when no hook ran. A hook whose procedure pointer is null
// while its bit is on is run-time error 198.
class ImsTrace {
 public:
  ImsTrace(const ImsOps& ops, const ImsBlocks& blocks, uint8_t module)
      : ops_(ops), blocks_(blocks), module_(module) {}

  // Whether call tracing is on now.
  bool on() const { return flag(imscb::kTraceCalls); }

  // The entry hook, event X'C6', module, X'00'.
  int32_t before(int32_t rc) const;
  // The exit hook, event X'C6', module, X'FF', with the return code big-endian at work block 176
  // and 188 and a zero word at 180. The last thing a traced module does before it returns.
  int32_t after(int32_t rc) const;
  // The data hook, event X'C2', module, event, with length bytes (at most 8) of data at work
  // block 176; with second_word the 4 bytes go to 196 and that word is passed.
  int32_t data(int32_t rc, uint8_t event, const void* bytes, uint32_t length,
               bool second_word = false) const;

 private:
  bool flag(uint32_t bit) const;
  const void* hook(uint32_t offset) const;

  const ImsOps& ops_;
  const ImsBlocks& blocks_;
  uint8_t module_;
};
