// Eight threads creating and freeing name handles at once: no slot is shared, no handle lost or
// freed twice, every slot empty at the end. Runs under ThreadSanitizer too.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "regdaemon/transport/netendpt.h"

namespace {

TEST(NameHandleThreads, EightThreadsCreateAndFreeAtOnce) {
  ASSERT_EQ(NET_INIT(), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int round = 0; round < 200; ++round) {
        char text[NET_HANDLE_TEXT_SIZE] = {};
        net_handle_parameters block{};
        block.server_name = "svc";
        block.text = text;
        int32_t length = sizeof block;
        if (NET_OPTION(nullptr, 1001, 123, &block, &length) != 0) continue;
        length = sizeof text;
        EXPECT_EQ(NET_OPTION(nullptr, 1004, 123, text, &length), 0) << text;
      }
    });
  for (std::thread& t : threads) t.join();
  for (int slot = 0; slot < kNameHandleSlots; ++slot)
    EXPECT_EQ(name_handle_table.slots[slot], nullptr) << "slot " << slot;
  EXPECT_EQ(name_handle_table.handles.first, nullptr);
}

}  // namespace
