// KITTHRD: programs that use the thread routines as compiled programs do.
//   KITTHRD()           answers 0 (the main entry: calling it loads the module)
//   KITTHR(&value)      adds 1 to the 4-byte value and answers it (a thread's program)
//   KITTHCR(&create)    calls CBL_THREAD_CREATE as a generated CALL (kitthrd.h)
//   KITTHBLK(&latch)    says it waits, waits for the latch, then calls the run time
//   KITTHPL(&latch)     takes its program lock, says so, waits for the latch, records its mark,
//                       releases the lock (unless the latch says keep)
//   KITTHLK(&latch)     takes the latch's own lock, says so, waits for the latch, calls the run
//                       time, then gives the lock back
//   KITTHHD(&latch)     takes what the latch's hold names, says so, waits for the latch, notes it
//                       ran on, then gives it back with the routine that does
#include "kitthrd.h"

#include "cobkit_prog.h"
#include "cobthread.h"

ZK_KIT_MODULE();

ZK_BIND_STUB(CBL_THREAD_PROG_LOCK);
ZK_BIND_STUB(CBL_THREAD_PROG_UNLOCK);
ZK_BIND_STUB(CBL_THREAD_YIELD);
ZK_BIND_STUB(CBL_THREAD_LOCK);
ZK_BIND_STUB(CBL_THREAD_UNLOCK);
ZK_BIND_STUB(CBL_THREAD_LIST_START);
ZK_BIND_STUB(CBL_THREAD_LIST_END);

namespace {

const unsigned char empty_image[] = {0x87};
unsigned char ws[6][8];

ZkKitProgram kitthr = zk_kit_program("KITTHR\0", ws[0], 8, empty_image, 0);
ZkKitProgram kitthcr = zk_kit_program("KITTHCR\0", ws[1], 8, empty_image, 0);
ZkKitProgram kitthblk = zk_kit_program("KITTHBLK\0", ws[2], 8, empty_image, 0);
ZkKitProgram kitthpl = zk_kit_program("KITTHPL\0", ws[3], 8, empty_image, 0);
ZkKitProgram kitthlk = zk_kit_program("KITTHLK\0", ws[4], 8, empty_image, 0);
ZkKitProgram kitthhd = zk_kit_program("KITTHHD\0", ws[5], 8, empty_image, 0);
constexpr auto params1 = zk_kit_params<1>();

void wait_for(const std::atomic<int>& word) {
  while (!word.load()) word.wait(0);
}

// Says it waits, waits for the latch, then calls the run time; notes it ran on past that call.
int32_t wait_at_latch(KitThreadLatch* latch) {
  latch->reached = 1;
  latch->reached.notify_all();
  wait_for(latch->release);
  CBL_THREAD_YIELD();
  latch->after = 1;
  return 0;
}

}  // namespace

ZK_KIT_ENTRY int32_t KITTHRD() { return 0; }

ZK_KIT_ENTRY int32_t KITTHR(ZK_KIT_ARGS) {
  return zk_kit_run(kitthr, params1.data(), ZK_KIT_ARGV, [](void** l, ProgramFrame&) {
    auto* value = static_cast<int32_t*>(l[0]);
    return ++*value;
  });
}

ZK_KIT_ENTRY int32_t KITTHCR(ZK_KIT_ARGS) {
  return zk_kit_run(kitthcr, params1.data(), ZK_KIT_ARGV, [](void** l, ProgramFrame& frame) {
    auto* c = static_cast<KitThreadCreate*>(l[0]);
    ZkKitArguments<7> args;
    args.add(ZkKitItem{c->name, c->name_size});
    args.descriptor.head.args[0].flags = 0x98;
    args.descriptor.head.flags |= 1;
    args.add(zk_kit_value(c->parameter));
    args.add(zk_kit_value(c->size));
    args.add(zk_kit_value(c->flags));
    args.add(zk_kit_value(int32_t{0}));
    args.add(zk_kit_value(uint32_t{0}));
    if (c->count == 7) args.add(ZkKitItem{&c->handle, 8});
    void* target = _zKfindp("CBL_THREAD_CREATE", 0, nullptr, 0);
    frame.call_descriptor = &args.descriptor.head;
    c->rc = xe_call_c_entry(target, args.items, args.words, &args.descriptor.head, &frame);
    frame.call_descriptor = nullptr;
    return c->rc;
  });
}

ZK_KIT_ENTRY int32_t KITTHBLK(ZK_KIT_ARGS) {
  return zk_kit_run(kitthblk, params1.data(), ZK_KIT_ARGV, [](void** l, ProgramFrame&) {
    return wait_at_latch(static_cast<KitThreadLatch*>(l[0]));
  });
}

ZK_KIT_ENTRY int32_t KITTHPL(ZK_KIT_ARGS) {
  return zk_kit_run(kitthpl, params1.data(), ZK_KIT_ARGV, [](void** l, ProgramFrame&) {
    auto* latch = static_cast<KitThreadLatch*>(l[0]);
    latch->trying = 1;
    latch->trying.notify_all();
    int32_t rc = CBL_THREAD_PROG_LOCK();
    latch->reached = 1;
    latch->reached.notify_all();
    wait_for(latch->release);
    int expected = 0;
    while (!latch->order->compare_exchange_weak(expected, expected * 10 + latch->mark)) {
    }
    if (!latch->keep) CBL_THREAD_PROG_UNLOCK();
    return rc;
  });
}

ZK_KIT_ENTRY int32_t KITTHLK(ZK_KIT_ARGS) {
  return zk_kit_run(kitthlk, params1.data(), ZK_KIT_ARGV, [](void** l, ProgramFrame&) {
    auto* latch = static_cast<KitThreadLatch*>(l[0]);
    std::lock_guard<std::mutex> hold(*latch->held);
    return wait_at_latch(latch);
  });
}

ZK_KIT_ENTRY int32_t KITTHHD(ZK_KIT_ARGS) {
  return zk_kit_run(kitthhd, params1.data(), ZK_KIT_ARGV, [](void** l, ProgramFrame&) {
    auto* latch = static_cast<KitThreadLatch*>(l[0]);
    void* handle = nullptr;
    unsigned char state[4];
    void* iddata = nullptr;
    int32_t rc = latch->hold == kKitHoldThreadLock   ? CBL_THREAD_LOCK()
                 : latch->hold == kKitHoldThreadList ? CBL_THREAD_LIST_START(&handle, state, &iddata)
                                                     : CBL_THREAD_PROG_LOCK();
    latch->reached = 1;
    latch->reached.notify_all();
    wait_for(latch->release);
    latch->after = 1;
    if (latch->hold == kKitHoldThreadLock) CBL_THREAD_UNLOCK();
    else if (latch->hold == kKitHoldThreadList) CBL_THREAD_LIST_END();
    else CBL_THREAD_PROG_UNLOCK();
    return rc;
  });
}

ZK_KIT_ENTRY_NAMES_BEGIN
  ZK_KIT_NAME(KITTHRD)
  ZK_KIT_NAME(KITTHR)
  ZK_KIT_NAME(KITTHCR)
  ZK_KIT_NAME(KITTHBLK)
  ZK_KIT_NAME(KITTHPL)
  ZK_KIT_NAME(KITTHLK)
  ZK_KIT_NAME(KITTHHD)
ZK_KIT_ENTRY_NAMES_END;
