// Name handles and transport options: creating, reporting on and freeing handles, their limits
// and errors, a handle applied by NET_SETADDRESS, and the option switches.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "regdaemon/transport/netconn.h"
#include "regdaemon/transport/netendpt.h"

namespace {

// A handle's parameters; every test frees what it made, and TearDown checks the table is empty.
class HandleTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(NET_INIT(), 0); }
  // The table is shared by the whole process, so a handle left behind would also shift the slot
  // numbers that later tests expect.
  void TearDown() override {
    for (int slot = 0; slot < kNameHandleSlots; ++slot)
      EXPECT_EQ(name_handle_table.slots[slot], nullptr) << "slot " << slot;
    EXPECT_EQ(name_handle_table.handles.first, nullptr);
  }
  // Request 1001 creates a handle, with option 123 for a server and 124 for a client. The endpoint
  // is null because a handle exists before any endpoint uses it.
  static int create(int32_t option, net_handle_parameters* block) {
    int32_t length = sizeof *block;
    return NET_OPTION(nullptr, 1001, option, block, &length);
  }
  // Request 1004 finds the handle by its text. Option 123 also frees handles made with 124, so one
  // helper serves both.
  static int free_text(const char* text, int32_t length = 16) {
    return NET_OPTION(nullptr, 1004, 123, const_cast<char*>(text), &length);
  }
  // The block holds bare pointers, so the name and the text buffer must outlive the create call.
  static net_handle_parameters server(const char* name, char* text) {
    net_handle_parameters block{};
    block.server_name = name;
    block.text = text;
    return block;
  }
};

TEST_F(HandleTest, CreateInformAndFree) {
  char text[NET_HANDLE_TEXT_SIZE] = {};
  net_handle_parameters block = server("svc", text);
  ASSERT_EQ(create(123, &block), 0);
  // The text is a prefix and the slot number in hexadecimal; the first free slot is 0.
  EXPECT_STREQ(text, "ZKNAME:0");
  // The same word carries the version in and the handle out, so the version is gone after a
  // successful create.
  auto* handle = static_cast<name_handle*>(block.word0.handle);
  ASSERT_EQ(name_handle_table.slots[0], handle);
  EXPECT_STREQ(handle->server_name, "svc");

  net_handle_information info{};
  info.handle_text = text;
  int32_t length = sizeof info;
  ASSERT_EQ(NET_OPTION(nullptr, 1002, 123, &info, &length), 0);
  EXPECT_EQ(info.error_code, 0);
  length = 200;  // the 32-bit size is not this block's
  EXPECT_EQ(NET_OPTION(nullptr, 1002, 123, &info, &length), 128);

  EXPECT_EQ(free_text(text), 0);
  EXPECT_EQ(free_text(text), 163);     // the slot is empty now
  // A length of 7 covers only the prefix "ZKNAME:", leaving no digit to name a slot.
  EXPECT_EQ(free_text("ZKNAME:0", 7), 163);
}

TEST_F(HandleTest, RefusedParameters) {
  char text[NET_HANDLE_TEXT_SIZE] = {};
  struct Case {
    int32_t option;
    int32_t version;
    const char* server;
    const char* machine;
    int32_t address_form;
    int expected;
  } cases[] = {
      {123, 7, "svc", nullptr, 0, 138},
      {123, 0, nullptr, "host", 0, 175},  // a server needs its name or an address
      {124, 0, nullptr, nullptr, 0, 176},
      {124, 2, nullptr, "host", 0, 0},
      {123, 1000, nullptr, nullptr, 4, 0},
  };
  // A client may leave out the server name if it gives a machine, while a server may not. With
  // address form 4 a server needs neither.
  for (const Case& c : cases) {
    net_handle_parameters block{};
    block.word0.version = c.version;
    block.server_name = c.server;
    block.machine_name = c.machine;
    block.address_form = c.address_form;
    block.text = text;
    EXPECT_EQ(create(c.option, &block), c.expected) << c.option << "/" << c.version;
    // An accepted handle is freed at once, or TearDown would find its slot filled.
    if (c.expected == 0) {
      EXPECT_EQ(free_text(text), 0);
    }
  }
}

TEST_F(HandleTest, AddressTextOfTheBufferSizeIsRefused) {
  char text[NET_HANDLE_TEXT_SIZE] = {};
  for (const size_t size : {1023u, 1024u}) {
    const std::string nodes(size, '1');
    net_handle_parameters block{};
    block.address = nodes.c_str();
    block.address_form = 3;
    block.text = text;
    // 1023 characters and the NUL fill 1024 bytes exactly; one more character is refused with 151.
    EXPECT_EQ(create(124, &block), size < 1024 ? 0 : 151) << size;
  }
  // The refused create left the text alone, so it still names the first handle.
  EXPECT_EQ(free_text(text), 0);
}

TEST_F(HandleTest, TheTwoHundredFiftySeventhHandleLeavesNothing) {
  std::vector<std::string> texts;
  char text[NET_HANDLE_TEXT_SIZE];
  for (int i = 0; i < kNameHandleSlots; ++i) {
    net_handle_parameters block = server("svc", text);
    ASSERT_EQ(create(123, &block), 0);
    texts.push_back(text);
  }
  // 256 slots are numbered 0 to 255, and 255 is ff.
  EXPECT_EQ(texts.back(), "ZKNAME:ff");
  net_handle_parameters block = server("svc", text);
  EXPECT_EQ(create(123, &block), 133);
  EXPECT_EQ(block.word0.handle, nullptr);
  int listed = 0;
  // The list is walked as well as the slots, to show that the refused handle did not stay linked.
  for (GuardedElement* e = name_handle_table.handles.first; e; e = e->next) ++listed;
  EXPECT_EQ(listed, kNameHandleSlots);
  for (const std::string& t : texts) EXPECT_EQ(free_text(t.c_str()), 0);
}

TEST_F(HandleTest, AppliedByNetSetAddress) {
  char text[NET_HANDLE_TEXT_SIZE] = {};
  // Port form 1 takes a pointer to a port in network order, which is why it reaches the remote
  // slot unchanged.
  const uint16_t port = htons(4123);
  net_handle_parameters block{};
  block.server_name = "svc";
  block.machine_name = "127.0.0.1";
  block.address = "127.0.0.1";
  block.address_form = 3;
  block.port = &port;
  block.port_form = 1;
  block.text = text;
  ASSERT_EQ(create(124, &block), 0);
  net_endpoint* client = NET_CREATEENDPOINT(1);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(NET_SETADDRESS(client, text, 1), 0);
  EXPECT_STREQ(client->name_text, "svc");
  EXPECT_STREQ(client->address_text, "127.0.0.1");
  EXPECT_EQ(client->state, kStateClientDirect);
  EXPECT_EQ(client->remote.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(client->remote.sin_port, port);
  // Handle and endpoint point at each other, so whichever goes first must clear the other's
  // pointer. Here the endpoint goes first; the next test frees the handle first.
  EXPECT_EQ(client->owner_handle, block.word0.handle);
  NET_CLOSEENDPOINT(client);  // the handle forgets it
  EXPECT_EQ(static_cast<name_handle*>(block.word0.handle)->endpoint, nullptr);
  EXPECT_EQ(free_text(text), 0);
}

TEST_F(HandleTest, ConnectionFormTwoIsRecordedAsTheHandlesError) {
  char text[NET_HANDLE_TEXT_SIZE] = {};
  net_handle_parameters block = server("svc", text);
  block.connection_form = 2;
  ASSERT_EQ(create(124, &block), 0);
  net_endpoint* client = NET_CREATEENDPOINT(1);
  ASSERT_NE(client, nullptr);
  // Creating the handle accepts form 2; the error appears only when the handle is applied, and is
  // then kept in it.
  EXPECT_EQ(NET_SETADDRESS(client, text, 1), 196);
  // This failure belongs to no handle, so the 196 recorded above must survive it.
  EXPECT_EQ(NET_SETADDRESS(client, "ZKNAME:9", 1), 128);  // an empty slot

  net_handle_information info{};
  info.handle_text = text;
  int32_t length = sizeof info;
  ASSERT_EQ(NET_OPTION(nullptr, 1002, 124, &info, &length), 0);
  EXPECT_EQ(info.error_code, 196);
  char expected[250];
  size_t expected_length = 0;
  get_error_text(196, expected, sizeof expected, &expected_length);
  ASSERT_NE(info.error_text, nullptr);
  // Both texts are compared by their lengths, so neither has to end in a NUL.
  EXPECT_EQ(std::string(info.error_text, info.error_length),
            std::string(expected, expected_length));
  EXPECT_EQ(free_text(text), 0);  // the endpoint forgets it
  EXPECT_EQ(client->owner_handle, nullptr);
  NET_CLOSEENDPOINT(client);
}

// ---- Options -------------------------------------------------------------------------------------

TEST(NetOption, Switches) {
  ASSERT_EQ(NET_INIT(), 0);
  net_endpoint* listener = NET_CREATEENDPOINT(1);
  ASSERT_NE(listener, nullptr);
  int32_t word = 0, length = 4, short_length = 2;
  // The length is checked first: two bytes cannot hold the 32-bit value.
  EXPECT_EQ(NET_OPTION(listener, 1001, 2, &word, &short_length), 129);
  EXPECT_EQ(NET_OPTION(listener, 1001, 2, &word, &length), 0);
  // Option 2 was just set to 0, and the read test now reports its status as a negative number.
  EXPECT_EQ(NET_TESTREADANY(listener, 0), -162);
  // Preset to something else, so that reading back 0 proves the word was written.
  word = 7;
  EXPECT_EQ(NET_OPTION(listener, 1002, 2, &word, &length), 0);
  EXPECT_EQ(word, 0);
  EXPECT_EQ(NET_OPTION(listener, 1003, 2, &word, &length), 128);
  EXPECT_EQ(NET_OPTION(listener, 1001, 99, &word, &length), 161);
  EXPECT_EQ(NET_OPTION(listener, 1003, 124, &word, &length), 0);  // nothing done
  int32_t zero = 0;
  EXPECT_EQ(NET_OPTION(listener, 1003, 1, nullptr, &zero), 128);  // not a listening server

  // This value belongs to the library, not to the endpoint, so it is saved here and put back for
  // later tests.
  const int32_t before = net_library.close_negotiation;
  word = 30;
  EXPECT_EQ(NET_OPTION(listener, 1001, 3, &word, &length), 0);
  word = 0;
  EXPECT_EQ(NET_OPTION(listener, 1002, 3, &word, &length), 0);
  EXPECT_EQ(word, 30);
  net_library.negotiation_disabled = true;  // close_negotiate=disabled in ORQ.INI
  word = -1;
  EXPECT_EQ(NET_OPTION(listener, 1001, 3, &word, &length), 128);
  // The refused call must leave the earlier 30 in place.
  EXPECT_EQ(net_library.close_negotiation, 30);
  net_library.negotiation_disabled = false;
  net_library.close_negotiation = before;

  listener->last_error = 10061;
  uint32_t error = 0;
  EXPECT_EQ(NET_GETERROREX(listener, &error), 0);
  EXPECT_EQ(error, 10061u);
  NET_CLOSEENDPOINT(listener);
}

}  // namespace
