// MVS_JOB_STEP_RESOURCE_MGR, the job-step resource manager as the dynamic-allocation module calls
// it: a stand-in that runs the entry protocol, records each call in the stand-ins' recorder and
// answers what its script holds for the function (mvsscript.h).
//
// A call is recorded as six items: the function number (the by-value word), the 252-byte block
// as received and as left, the text at the address in the block's offset 20 (up to its zero
// byte, at most 260 bytes; empty when the field holds no live low-storage address), the 368-byte
// extension at the address in offset 36 and the volume serials that the extension names (empty
// when absent), both as received. Unscripted, function 1 writes the current year's first two
// digits at offsets 76-77, function 8 answers 1 and names "SYS00001" at offset 12 when that is
// blank, and every other function answers 0. Texts a script leaves in low storage live until the
// next call of function 1, which begins every execution.
#include <ctime>
#include <string>
#include <vector>

#include "cobkit_prog.h"
#include "mvsscript.h"
#include "zkrecord.h"

ZK_KIT_LOW_STORAGE_STUBS();

ZK_KIT_MODULE();

namespace {

constexpr const char* kName = "MVS_JOB_STEP_RESOURCE_MGR";
unsigned char ws[1];
ZkKitProgram program = zk_kit_program("MVS_JOB_STEP_RESOURCE_MGR\0", ws, sizeof ws, nullptr, 0);
constexpr auto kParams = zk_kit_params<2>();

constexpr size_t kBlock = 252;
constexpr size_t kTextMax = 260;
constexpr size_t kExtension = 368;
constexpr size_t kDsnField = 20, kExtField = 36, kExtVolsers = 36, kExtVolserCount = 40;

std::vector<void*> g_texts;  // low-storage texts left for the caller

void place(unsigned char* field, const char* text) {
  const size_t n = std::strlen(text) + 1;
  void* p = ow_low_alloc(n);
  if (!p) return;
  std::memcpy(p, text, n);
  g_texts.push_back(p);
  ow_addr32_put(field, p);
}

// The bytes at the address in the 4-byte field: up to a zero byte (text) or exactly n, read only
// while they lie in live low storage.
std::string behind(const unsigned char* field, size_t n, bool text) {
  const auto* p = static_cast<const unsigned char*>(ow_addr32_get(field));
  if (!p) return {};
  size_t k = 0;
  while (k < n && ow_low_owns(p + k, 1) && !(text && p[k] == 0)) ++k;
  if (!text && k < n) return {};
  return std::string(reinterpret_cast<const char*>(p), k);
}

int32_t unscripted(uint32_t function, unsigned char* block) {
  if (function == 1) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int century = (local.tm_year + 1900) / 100;
    block[76] = static_cast<unsigned char>('0' + century / 10 % 10);
    block[77] = static_cast<unsigned char>('0' + century % 10);
    return 0;
  }
  if (function == 8) {
    if (std::memcmp(block + 12, "        ", 8) == 0) std::memcpy(block + 12, "SYS00001", 8);
    return 1;
  }
  return 0;
}

}  // namespace

ZK_KIT_ENTRY int32_t MVS_JOB_STEP_RESOURCE_MGR(ZK_KIT_ARGS) {
  return zk_kit_run(program, kParams.data(), ZK_KIT_ARGV, [](void** linkage, ProgramFrame&) {
    // The function number comes by value: its linkage slot holds the word itself.
    const uint32_t function = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(linkage[0]));
    auto* block = static_cast<unsigned char*>(linkage[1]);
    const int32_t seen = block ? 2 : 1;
    zk_record_call(kName, seen);
    zk_record_item(&function, sizeof function);
    if (!block) return 0;
    if (function == 1) {
      for (void* p : g_texts) ow_low_free(p);
      g_texts.clear();
    }
    const std::string received(reinterpret_cast<const char*>(block), kBlock);
    const std::string text = behind(block + kDsnField, kTextMax, true);
    const std::string extension = behind(block + kExtField, kExtension, false);
    std::string serials;
    if (!extension.empty()) {
      const auto* ext = reinterpret_cast<const unsigned char*>(extension.data());
      serials = behind(ext + kExtVolsers, 6u * ext[kExtVolserCount], false);
    }
    int32_t result = 0;
    if (!mvs_rm_apply(function, block, kBlock, &result, place)) result = unscripted(function, block);
    zk_record_item(received.data(), received.size());
    zk_record_item(block, kBlock);
    zk_record_item(text.data(), text.size());
    zk_record_item(extension.data(), extension.size());
    zk_record_item(serials.data(), serials.size());
    return result;
  });
}

ZK_KIT_ENTRY_NAMES_BEGIN
ZK_KIT_NAME(MVS_JOB_STEP_RESOURCE_MGR)
ZK_KIT_ENTRY_NAMES_END;
