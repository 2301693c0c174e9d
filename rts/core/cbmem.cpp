// COBOL memory routines. See cbmem.h.
//
// Lock order: these routines take no lock of their own. The owner lists are the heap's (its lock
// guards every list); a program's thread-memory list comes from xethrst under its own locks.
#include "rts/core/cbmem.h"

#include <algorithm>
#include <cstring>

#include "rts/core/rtbytes.h"
#include "rts/core/rterror.h"
#include "rts/core/rttrace.h"
#include "rts/core/thrareas.h"
#include "rts/loader/ldrecords.h"
#include "rts/loader/xecall.h"
#include "rts/loader/xethrst.h"

RT_MODULE_VERSION("cbmem");

CbMemEventHook cb_mem_event_hook = nullptr;

namespace {

enum : uint32_t {
  kShared = CBL_MEM_SHARED,
  kIndependent = CBL_MEM_INDEPENDENT,
  kThread = CBL_MEM_THREAD,
};

// API numbers of the trace events.
enum : uint32_t {
  kApiAllocMem = 28,
  kApiFreeMem = 29,
  kApiAllocDyn = 30,
  kApiFreeDyn = 31,
  kApiAllocThread = 32,
  kApiFreeThread = 33,
};

int shared_missing_alloc(uint32_t, void**) { rt_error_unsupported("I_SHAREDMEM"); }
int shared_missing_free(void*) { rt_error_unsupported("I_SHAREDMEM"); }

struct CbMemState {
  MemOwnerList process_list;  // guarded by the heap lock
  CbSharedAlloc shared_alloc = shared_missing_alloc;
  CbSharedFree shared_free = shared_missing_free;
};
constinit CbMemState g{};

void tell(int operation, int derive, uint32_t flags, void* address, size_t size) {
  if (CbMemEventHook hook = cb_mem_event_hook) hook(operation, derive, flags, address, size);
}

bool traced() {
  return (rt_trace_flags.load(std::memory_order_relaxed) & (kTraceClassApi | kTraceClassMemory)) &&
         rt_trace_level.load(std::memory_order_relaxed) <= 1;
}

struct Owner {
  MemOwnerList* list;
  uint16_t tag;
};

// The owner list and tag of a private request (flags without 0x1).
Owner choose_owner(const CallerContext& cc, uint32_t flags) {
  bool independent = flags & kIndependent;
  bool thread = flags & kThread;
  if (independent && !thread) return {&g.process_list, kTagCobolMemory};
  ProgramHeader* header = cc.header();
  ProgramRecord* record = header ? hdr_record(header) : nullptr;
  if (independent || !record) {
    if (thread) return {&cb_area(cc.ctx)->memory, kTagCobolMemory + 12};
    return {&g.process_list, kTagCobolMemory + 8};
  }
  uint16_t offset = thread ? 4 : 0;
  // A generated caller (a call descriptor with the frame) selects the program's private heap.
  if (cc.descriptor && cc.frame) offset += (header->load_state & kLoadServerNoSubsystem) ? 1 : 2;
  MemOwnerList* list = &record->owned;
  if (thread) {
    list = xe_prog_thread_mem_list(cc.ctx, header);
    // A program whose data are not yet initialised has no thread-memory list: the thread's own
    // list still frees the block with the thread.
    if (!list) return {&cb_area(cc.ctx)->memory, kTagCobolMemory + 12};
  }
  return {list, static_cast<uint16_t>(kTagCobolMemory + offset)};
}

int allocate(uint32_t api, void** pointer, uint32_t size, uint32_t flags) {
  CallerContext cc = xe_caller_context();
  bool trace = traced();
  if (trace) {
    uint8_t size_be[4], flags_be[4];
    rt_put_be32(size_be, size);
    rt_put_be32(flags_be, flags);
    rt_trace_api(kTraceApiEntry, 1, api, reinterpret_cast<uintptr_t>(pointer),
                 reinterpret_cast<uintptr_t>(size_be), reinterpret_cast<uintptr_t>(flags_be));
  }
  tell(1, 1, flags, nullptr, size);
  int status = 0;
  void* data = nullptr;
  if (flags & kShared) {
    void* block = nullptr;
    if (flags & (kIndependent | kThread)) {
      status = 181;
    } else if (size > UINT32_MAX - kCbMemPrefix) {
      status = 157;
    } else if ((status = g.shared_alloc(size + uint32_t{kCbMemPrefix}, &block)) == 0) {
      std::memset(block, 0, kCbMemPrefix);
      data = static_cast<unsigned char*>(block) + kCbMemPrefix;
    }
  } else {
    Owner owner = choose_owner(cc, flags);
    auto* block = static_cast<MemOwnerList**>(
        mm_alloc(size_t{size} + kCbMemPrefix, owner.list, nullptr, 0, owner.tag));
    if (!block) {
      status = 157;
    } else {
      block[0] = owner.list;
      block[1] = nullptr;
      data = block + 2;
    }
  }
  if (status == 0) {
    *pointer = data;
    tell(2, 1, flags, data, size);
  }
  if (trace) {
    rt_trace_api(kTraceApiExit, 1, api, reinterpret_cast<uintptr_t>(&status),
                 reinterpret_cast<uintptr_t>(pointer));
  }
  return status;
}

int release(uint32_t api, void* address) {
  bool trace = traced();
  if (trace) {
    // The routines' descriptors read an address through a reference: hand them a copy.
    void* copy = address;
    uint8_t zero_be[4] = {};
    if (api == kApiFreeMem || api == kApiFreeThread) {
      rt_trace_api(kTraceApiEntry, 1, api, reinterpret_cast<uintptr_t>(address));
    } else {
      rt_trace_api(kTraceApiEntry, 1, api, reinterpret_cast<uintptr_t>(&copy),
                   reinterpret_cast<uintptr_t>(zero_be));
    }
  }
  int status = 0;
  if (address) {
    tell(3, 0, 0, address, 0);
    // The owner word is read bytewise: a block of the shared segment is only 4-byte aligned.
    void* block = static_cast<unsigned char*>(address) - 2 * sizeof(void*);
    MemOwnerList* list;
    std::memcpy(&list, block, sizeof list);
    if (list) {
      mm_free(block, list, 1);
    } else {
      g.shared_free(block);
    }
    tell(4, 0, 0, address, 0);
  }
  if (trace) rt_trace_api(kTraceApiExit, 1, api, reinterpret_cast<uintptr_t>(&status));
  return status;
}

}  // namespace

CbThreadArea* cb_area(ThreadContext* ctx) {
  void*& slot = rt_context_slot(ctx, kSlotCb);
  if (!slot) slot = rt_thread_block_get(&cb_area_key, &ctx->owner, ctx);
  return static_cast<CbThreadArea*>(slot);
}

void cb_mem_shared_install(CbSharedAlloc alloc, CbSharedFree free) {
  g.shared_alloc = alloc ? alloc : shared_missing_alloc;
  g.shared_free = free ? free : shared_missing_free;
}

int CBL_ALLOC_MEM(void** pointer, uint32_t size, uint32_t flags) {
  return allocate(kApiAllocMem, pointer, size, flags);
}

int CBL_ALLOC_DYN_MEM(void** pointer, uint32_t size, uint32_t flags) {
  return allocate(kApiAllocDyn, pointer, size, flags & kIndependent);
}

int CBL_ALLOC_THREAD_MEM(void** pointer, uint32_t size, uint32_t flags) {
  return allocate(kApiAllocThread, pointer, size, (flags & kIndependent) | kThread);
}

int CBL_FREE_MEM(void* address) { return release(kApiFreeMem, address); }
int CBL_FREE_DYN_MEM(void* address) { return release(kApiFreeDyn, address); }
int CBL_FREE_THREAD_MEM(void* address) { return release(kApiFreeThread, address); }

int CBL_MEM_STRATEGY(int32_t function, uint32_t* value) {
  uint32_t v = *value;
  int status = mm_strategy(function, &v);
  *value = v;
  return status;
}

int CBL_MEM_VALIDATE(uint32_t what, CblMemValidation* result) {
  if (result->zero != 0) return kMemBadRequest;
  MemValidation found{};
  int status = mm_validate(what, &found);
  if (status == kMemNoMemory) {
    result->found = found.flags;
    result->tag = found.tag;
    result->size = static_cast<uint32_t>(std::min<uint64_t>(found.size, UINT32_MAX));
    result->address = found.address;
  }
  return status;
}

void cb_mem_init() { cb_mem_shared_install(nullptr, nullptr); }

void cb_mem_tidy(ThreadContext*) { mm_free_list(&g.process_list, 1); }
