// The daemon's table, handlers and loop over a fake system table: registrations, look-ups, the
// pending searches and their timer, listings, refusals of senders and malformed datagrams, the
// event-log rate limit and the debug keys.
#include <arpa/inet.h>
#include <stdlib.h>

#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "regdaemon/orqguard.h"
#include "regdaemon/orqloop.h"
#include "regdaemon/orqnames.h"
#include "regdaemon/tests/daemon_fake.h"
#include "testing/eventlog_file.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Kept in host order, since SetUp() prints it into ORQTCP2_PORT as decimal text; the checks on
// sent datagrams therefore compare with htons(kDaemonPort).
constexpr uint16_t kDaemonPort = 5555;
const uint32_t kLoopback = inet_addr("127.0.0.1");
const uint32_t kOwn = inet_addr("10.0.0.5");
const uint32_t kStranger = inet_addr("192.0.2.7");
const uint32_t kOtherDaemon = inet_addr("10.0.0.9");

// Address and port are both in network byte order: inet_addr() yields the address that way, and a
// port has to go through htons() before it is passed in.
Sender from(uint32_t address, uint16_t port = htons(40000)) { return {address, port}; }

// Type 1 registers and type 2 deregisters. The vector is sized with register_request_size() first,
// because the pack function writes through a bare pointer and is told nothing of the room behind
// it.
Bytes reg(uint32_t type, int32_t pid, uint32_t port, const std::string& name, uint32_t stype = 7,
          uint32_t protocol = 0) {
  Bytes out(register_request_size(name.size()));
  pack_register_request(type, static_cast<uint32_t>(pid), port, protocol, stype, name.data(),
                        name.size(), out.data());
  return out;
}

Bytes svc(const std::string& name, uint32_t address = kAnyMachine, uint32_t ptype = 7) {
  Bytes out(service_request_size(name.size()));
  pack_service_request(99, address, ptype, name.data(), name.size(), out.data());
  return out;
}

Bytes listing(uint32_t sub) {
  Bytes out(kDebugRequestSize);
  pack_debug_request(sub, out.data());
  return out;
}

// Only a 4-byte datagram counts as a status. A 16-byte service answer also starts with a zero word
// when it succeeds, so without the size test it could pass for a status of 0; 0xDEAD makes the
// mix-up visible.
uint32_t status_of(const FakeSent& sent) {
  return sent.bytes.size() == 4 ? get_be32(sent.bytes.data()) : 0xDEADu;
}

// Fixture for one daemon over a fake system table. Tests either push single datagrams through
// send(), which calls the handler directly, or fill the fake's queue and run request_loop() when
// timers, keys or the stop matter.
class Daemon_ : public EventLogFileTest {
 protected:
  void SetUp() override {
    EventLogFileTest::SetUp();
    setenv("ORQTCP2_PORT", std::to_string(kDaemonPort).c_str(), 1);
    setenv("ORQ_INI", (dir_ + "/none.ini").c_str(), 1);
    // The environment and daemon_settings belong to the whole process, so what an earlier test put
    // there would otherwise still apply. A test that sets this variable has to call start() again
    // for the new list to take effect.
    unsetenv("ORQTCP2_REGISTER_FROM");
    daemon_settings.debug_mode = false;
    daemon_settings.refuse_remote_listing = false;
    daemon_settings.output_enabled = true;
    daemon_settings.plain_output = true;
    out_ = std::tmpfile();
    start();
  }
  void TearDown() override {
    daemon_free(d_);
    std::fclose(out_);
    EventLogFileTest::TearDown();
  }
  // The old daemon is freed before the assignment, which would otherwise overwrite the only
  // pointers to its entries. The loopback address and output file follow the assignment because it
  // clears them. The fake is not replaced, so its replies, broadcasts and clock carry over a
  // restart.
  void start() {
    daemon_free(d_);
    d_ = Daemon{};
    daemon_init(d_, io_.table());
    d_.loopback = kLoopback;
    d_.out = out_;
  }
  // Handles one datagram as the loop does; answers the replies it caused.
  std::vector<FakeSent> send(Sender sender, const Bytes& bytes, int source = kWaitDaemon) {
    // The bytes are copied because the handler works on a receive buffer of fixed size; anything
    // longer than kReceiveSize is cut. The empty case skips memcpy, as data() of an empty vector
    // may be null.
    unsigned char buffer[kReceiveSize] = {};
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), std::min(bytes.size(), sizeof buffer));
    // The fake collects replies for the whole test, so the count beforehand marks where the
    // replies to this datagram begin.
    const size_t before = io_.replies.size();
    handle_datagram(d_, source, buffer, std::min(bytes.size(), sizeof buffer), sender);
    // The table's consistency is checked after each datagram sent this way, so tests that look
    // only at replies also catch a broken chain or count.
    EXPECT_TRUE(daemon_check(d_));
    return {io_.replies.begin() + static_cast<long>(before), io_.replies.end()};
  }
  // Gives 0xBAD unless exactly one reply went out, which keeps "no reply" and "several replies"
  // apart from the 0xDEAD of a single reply with the wrong size.
  uint32_t answer(Sender sender, const Bytes& bytes) {
    auto sent = send(sender, bytes);
    return sent.size() == 1 ? status_of(sent[0]) : 0xBADu;
  }
  // Reads the file from its start each time, so a test may call it repeatedly and gets the whole
  // output so far. The flush is needed before changing from writing to reading, and reading up to
  // the end of file lets the daemon go on writing afterwards.
  std::string printed() {
    std::fflush(out_);
    std::rewind(out_);
    std::string text;
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, out_)) > 0) text.append(chunk, n);
    return text;
  }
  void queue(Sender sender, const Bytes& bytes, int source = kWaitDaemon) {
    io_.queue.push_back({source, sender, bytes});
  }

  FakeIo io_;
  Daemon d_;
  FILE* out_ = nullptr;
};

// ---- Registration ------------------------------------------------------------------------------

TEST_F(Daemon_, RegistrationFollowsPidAndPort) {
  const Sender local = from(kLoopback);
  // With no process alive, the daemon has no reason to protect pid 10's entry, so the take-over by
  // pid 11 below goes through.
  io_.alive = {};
  EXPECT_EQ(answer(local, reg(1, 10, 1111, "A")), kRegistered);
  EXPECT_EQ(answer(local, reg(1, 10, 1111, "A")), kAlreadyRegistered);
  EXPECT_EQ(d_.name_count, 1u);
  // pid 10 is gone: pid 11 takes the name.
  EXPECT_EQ(answer(local, reg(1, 11, 2222, "A")), kTakenOver);
  ASSERT_EQ(d_.name_count, 1u);
  EXPECT_EQ(name_lookup(d_, "A", kAnyMachine, 7, 0)->pid, 11);
  // The same pid on another port re-registers.
  EXPECT_EQ(answer(local, reg(1, 11, 3333, "A")), kTakenOver);
  EXPECT_EQ(name_lookup(d_, "A", kAnyMachine, 7, 0)->port, 3333u);
  // Deregistration by another pid keeps the entry.
  EXPECT_EQ(answer(local, reg(2, 12, 3333, "A")), kNotDeregistered);
  EXPECT_EQ(d_.name_count, 1u);
  // Port 0 differs from the registered 3333 and the entry still goes: the pid decides a
  // deregistration, not the port.
  EXPECT_EQ(answer(local, reg(2, 11, 0, "A")), kDeregistered);
  EXPECT_EQ(d_.name_count, 0u);
}

TEST_F(Daemon_, NamesAreExactAndChainsShared) {
  const Sender local = from(kLoopback);
  answer(local, reg(1, 10, 1, "ABC"));
  EXPECT_EQ(name_lookup(d_, "abc", kAnyMachine, 7, 0), nullptr);
  // "\x01\x01" and "\x01\x01\xFF\x01" have byte sums 2 and 258.
  answer(local, reg(1, 10, 2, "\x01\x01"));
  answer(local, reg(1, 10, 3, "\x01\x01\xFF\x01"));
  // The two look-ups below depend on this: the sums 2 and 258 differ by 256 and give the same
  // hash, so both names sit in one chain and must be told apart by their full text.
  EXPECT_EQ(name_hash("\x01\x01"), name_hash("\x01\x01\xFF\x01"));
  EXPECT_NE(name_lookup(d_, "\x01\x01", kAnyMachine, 7, 0), nullptr);
  EXPECT_NE(name_lookup(d_, "\x01\x01\xFF\x01", kAnyMachine, 7, 0), nullptr);
}

TEST_F(Daemon_, LocalRegistrationsLiveUnderTheOwnAddress) {
  answer(from(kLoopback), reg(1, 10, 1234, "SVC"));
  name_entry* e = name_lookup(d_, "SVC", kAnyMachine, 7, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->address, kOwn);
  for (const char* asked : {"127.0.0.1", "127.1.2.3", "10.0.0.5"}) {
    auto sent = send(from(kStranger), svc("SVC", inet_addr(asked)));
    ASSERT_EQ(sent.size(), 1u) << asked;
    EXPECT_EQ(sent[0].bytes, (Bytes{0, 0, 0, 0, 10, 0, 0, 5, 0, 0, 0, 0, 0, 0, 4, 0xD2})) << asked;
  }
  // A miss searches with the own address as its key.
  send(from(kStranger), svc("OTHER", inet_addr("127.0.0.1")));
  ASSERT_EQ(io_.broadcasts.size(), 1u);
  EXPECT_EQ(io_.broadcasts[0].address, kOwn);
  // Bytes 8 to 11 of a search hold the address key, after the type and the request id. A loopback
  // key would mean nothing to the daemon that receives the broadcast.
  EXPECT_EQ(Bytes(io_.broadcasts[0].bytes.begin() + 8, io_.broadcasts[0].bytes.begin() + 12),
            (Bytes{10, 0, 0, 5}));
}

TEST_F(Daemon_, WithoutAnOwnAddressTheLoopbackStands) {
  io_.primary = kAnyMachine;
  io_.all = {kLoopback};
  start();
  answer(from(kLoopback), reg(1, 10, 1234, "SVC"));
  EXPECT_EQ(name_lookup(d_, "SVC", kAnyMachine, 7, 0)->address, kLoopback);
  auto sent = send(from(kLoopback), svc("SVC", kLoopback));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes.size(), kServiceAnswerSize);
}

TEST_F(Daemon_, LongLengthWordMatchesOnFirst128Bytes) {
  const std::string name(128, 'N');
  answer(from(kLoopback), reg(1, 10, 1, name));
  Bytes request = svc(name + std::string(172, 'X'));
  // The request now claims 300 name bytes: 128 times N, then 172 times X. Cut to 128, it equals
  // the registered name, so the answer has full size instead of being a bare status.
  put_be32(request.data() + kSvcNameLength, 300);
  auto sent = send(from(kStranger), request);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes.size(), kServiceAnswerSize);
}

// ---- Listings ----------------------------------------------------------------------------------

TEST_F(Daemon_, ListingSendsOneRecordPerName) {
  auto empty = send(from(kLoopback), listing(0));
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(empty[0].bytes.data()),
               "There are no ORQ services currently registered with this daemon");
  // The five words after the 255-byte name field are zero here. A refused listing fills the same
  // 20 bytes with 0xFF, which is how a client tells "nothing registered" from "not allowed".
  EXPECT_EQ(Bytes(empty[0].bytes.begin() + 255, empty[0].bytes.begin() + 275), Bytes(20, 0));

  for (const char* name : {"ONE", "TWO", "THREE"}) answer(from(kLoopback), reg(1, 10, 1234, name));
  auto all = send(from(kLoopback), listing(1));
  ASSERT_EQ(all.size(), 3u);
  for (const FakeSent& r : all) {
    EXPECT_EQ(r.bytes.size(), kDebugRecordSize);
    // The numbers in a listing record are little-endian, unlike those in the other datagrams: 1234
    // is 0x04D2 and appears as D2 04 00 00.
    EXPECT_EQ(Bytes(r.bytes.begin() + 259, r.bytes.begin() + 263), (Bytes{0xD2, 0x04, 0, 0}));
  }
  // The sub word of a listing request is little-endian as well, so 00 00 00 01 reads as 16777216
  // instead of 1 and gets no answer. The next request ends before its sub word.
  EXPECT_TRUE(send(from(kLoopback), Bytes{0, 0, 1, 2, 0, 0, 0, 1}).empty());
  EXPECT_TRUE(send(from(kLoopback), Bytes{0, 0, 1, 2}).empty());

  // With this setting even the loopback sender is refused, and gets one record with an empty name
  // although three names are registered.
  daemon_settings.refuse_remote_listing = true;
  auto refused = send(from(kLoopback), listing(0));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].bytes[0], 0);
  EXPECT_EQ(Bytes(refused[0].bytes.begin() + 255, refused[0].bytes.begin() + 275), Bytes(20, 0xFF));
}

// ---- Searches ----------------------------------------------------------------------------------

struct MissCase {
  bool debug;
  int64_t seconds;
};

class Miss : public Daemon_, public testing::WithParamInterface<MissCase> {};

TEST_P(Miss, ThreeBroadcastsThenNotFound) {
  daemon_settings.debug_mode = GetParam().debug;
  const int64_t start_time = io_.now;
  // The search is driven through the loop instead of send(), because the repeats hang on the
  // loop's time-outs. The first broadcast leaves when the request arrives, the next two after the
  // first and second time-out, and the third time-out brings the answer.
  queue(from(kStranger), svc("NOWHERE"));
  io_.timeouts_left = 3;  // the third time-out answers; then the fake stops the loop
  request_loop(d_);
  ASSERT_EQ(io_.broadcasts.size(), 3u);
  ASSERT_EQ(io_.replies.size(), 1u);
  EXPECT_EQ(io_.replies[0].bytes, (Bytes{0, 0, 0, 1}));
  EXPECT_EQ(io_.replies[0].address, kStranger);
  EXPECT_EQ(io_.broadcasts[0].port, htons(kDaemonPort));
  EXPECT_EQ(io_.now - start_time, GetParam().seconds);
  EXPECT_EQ(d_.pending_count, 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, Miss, testing::Values(MissCase{false, 18}, MissCase{true, 6}));

TEST_F(Daemon_, ReplyBetweenBroadcastsAnswersOnce) {
  send(from(kStranger, htons(4242)), svc("FAR"));
  ASSERT_EQ(io_.broadcasts.size(), 1u);
  // The id is taken from the broadcast because a reply is matched to its pending search by it. The
  // forgeries below carry the right id, so each is turned down for its one wrong detail alone.
  const uint32_t id = get_be32(io_.broadcasts[0].bytes.data() + kSearchId);
  // A second identical SERVICE from the same client port starts no search.
  EXPECT_TRUE(send(from(kStranger, htons(4242)), svc("FAR")).empty());
  EXPECT_EQ(io_.broadcasts.size(), 1u);
  EXPECT_EQ(d_.pending_count, 1u);

  auto make_reply = [&](uint32_t reply_id, const char* name, uint32_t ptype) {
    ReplyBlock r{kReqReply, reply_id, kOtherDaemon, 1234, 6, 3, ptype, {}};
    std::strcpy(r.name, name);
    Bytes out(kReplySize);
    pack_reply_block(r, out.data());
    return out;
  };
  const Sender daemon = from(kOtherDaemon, htons(kDaemonPort));
  // Forgeries: another port, another name, another program type.
  EXPECT_TRUE(send(from(kOtherDaemon, htons(9999)), make_reply(id, "FAR", 7)).empty());
  EXPECT_TRUE(send(daemon, make_reply(id, "NEAR", 7)).empty());
  EXPECT_TRUE(send(daemon, make_reply(id, "FAR", 8)).empty());
  // A 100-byte reply is ignored.
  const Bytes whole = make_reply(id, "FAR", 7);
  EXPECT_TRUE(send(daemon, Bytes(whole.begin(), whole.begin() + 100)).empty());
  auto sent = send(daemon, make_reply(id, "FAR", 7));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].address, kStranger);
  EXPECT_EQ(sent[0].port, htons(4242));
  EXPECT_EQ(sent[0].bytes, (Bytes{0, 0, 0, 0, 10, 0, 0, 9, 0, 0, 0, 6, 0, 0, 4, 0xD2}));
  EXPECT_EQ(d_.pending_count, 0u);
  // The first good reply removed the pending search, so the same reply again finds nothing to
  // answer and the client does not hear twice.
  EXPECT_TRUE(send(daemon, make_reply(id, "FAR", 7)).empty());
}

TEST_F(Daemon_, SearchFromAnotherDaemonIsAnsweredAtTheDaemonPort) {
  answer(from(kLoopback), reg(1, 10, 1234, "SVC"));
  SearchBlock s{kReqSearch, 5, kAnyMachine, 0, 3, 7, "SVC"};
  Bytes search(kSearchSize);
  pack_search_block(s, search.data());
  // The search arrives from port 7777, yet the reply goes to the daemon port: the sender's port is
  // not used for answers between daemons.
  auto sent = send(from(kOtherDaemon, htons(7777)), search);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].port, htons(kDaemonPort));
  EXPECT_EQ(sent[0].bytes.size(), kReplySize);
  EXPECT_EQ(get_be32(sent[0].bytes.data() + kReplyId), 5u);
  EXPECT_TRUE(send(from(kOtherDaemon), Bytes(search.begin(), search.begin() + 100)).empty());
}

TEST_F(Daemon_, UnknownTypesGetNothing) {
  daemon_settings.debug_mode = true;
  EXPECT_TRUE(send(from(kLoopback), Bytes{0, 0, 0, 5}).empty());
  EXPECT_NE(printed().find("<UNKNOWN_REQUEST>"), std::string::npos);
  EXPECT_NE(printed().find("Invalid request type 5"), std::string::npos);
  // A 2-byte datagram after a registration is no registration.
  answer(from(kLoopback), reg(1, 10, 1, "A"));
  EXPECT_TRUE(send(from(kLoopback), Bytes{0, 0}).empty());
  EXPECT_EQ(d_.name_count, 1u);
}

// ---- Hardening ----------------------------------------------------------------------------------

struct SenderCase {
  const char* allow;  // ORQTCP2_REGISTER_FROM, or null
  bool works;
};

class Senders : public Daemon_, public testing::WithParamInterface<SenderCase> {};

TEST_P(Senders, OnlyAllowedSendersChangeTheTable) {
  if (GetParam().allow) setenv("ORQTCP2_REGISTER_FROM", GetParam().allow, 1);
  start();
  answer(from(kLoopback), reg(1, 10, 1, "KEEP"));
  const Sender stranger = from(kStranger);
  EXPECT_EQ(answer(stranger, reg(1, 20, 1, "PAYROLL")), GetParam().works ? kRegistered : kNoRoom);
  EXPECT_EQ(answer(stranger, reg(2, 10, 1, "KEEP")), GetParam().works ? kNotDeregistered : kNotDeregistered);
  auto list = send(stranger, listing(0));
  ASSERT_FALSE(list.empty());
  // The word at offset 255 is the pid field of the first record; all ones there marks a refused
  // listing. The list thus guards listings as well as registrations.
  EXPECT_EQ(get_le32(list[0].bytes.data() + 255) == 0xFFFFFFFFu, !GetParam().works);
  EXPECT_EQ(d_.name_count, GetParam().works ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Lists, Senders,
                         testing::Values(SenderCase{nullptr, false}, SenderCase{"192.0.2.0/24", true},
                                         SenderCase{"10.1.1.1, 192.0.2.7", true},
                                         SenderCase{"bogus 192.0.3.0/24", false}));

TEST_F(Daemon_, StrangerCannotDeregister) {
  answer(from(kLoopback), reg(1, 10, 1, "KEEP"));
  // The pid and name are those of the real entry, so the sender's address is the only ground for
  // refusal. The event log has to name that address.
  EXPECT_EQ(answer(from(kStranger), reg(2, 10, 1, "KEEP")), kNotDeregistered);
  EXPECT_EQ(d_.name_count, 1u);
  EXPECT_NE(log().find("refused requests"), std::string::npos);
  EXPECT_NE(log().find("192.0.2.7"), std::string::npos);
}

TEST_F(Daemon_, ARefusedNameCannotForgeALogRecord) {
  EXPECT_EQ(answer(from(kStranger), reg(1, 20, 1, "A\nforged line")), kNoRoom);
  const std::string text = log();
  // The newline inside the name is written as a question mark, so one refused request cannot start
  // a second line in the event log.
  EXPECT_NE(text.find("\"A?forged line\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\nforged line"), std::string::npos) << text;
}

TEST_F(Daemon_, LiveLocalHolderKeepsItsName) {
  setenv("ORQTCP2_REGISTER_FROM", "127.0.0.2 192.0.2.0/24", 1);
  start();
  io_.alive = {10};
  for (const char* sender : {"127.0.0.1", "10.0.0.5", "127.0.0.2"}) {
    const Sender s = from(inet_addr(sender));
    EXPECT_EQ(answer(s, reg(1, 10, 1, "A")), kRegistered) << sender;
    // Pid 10 is alive, so the entry keeps it, although pid 11 is told kTakenOver. The status alone
    // therefore does not show who holds a name; the look-up below does.
    EXPECT_EQ(answer(s, reg(1, 11, 2, "A")), kTakenOver) << sender;
    name_entry* e = name_lookup(d_, "A", kAnyMachine, 7, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->pid, 10) << sender;
    // Empties the table for the next sender, whose first registration would otherwise not be
    // answered with kRegistered.
    answer(s, reg(2, 10, 1, "A"));
  }
  // Entries of another machine follow the plain protocol whatever pid alive says.
  const Sender remote = from(kStranger);
  EXPECT_EQ(answer(remote, reg(1, 10, 1, "B")), kRegistered);
  EXPECT_EQ(answer(remote, reg(1, 11, 2, "B")), kTakenOver);
  EXPECT_EQ(name_lookup(d_, "B", kAnyMachine, 7, 0)->pid, 11);
}

TEST_F(Daemon_, MalformedRequestsChangeNothing) {
  // Ten bytes end inside the fixed header. Each type still gets its own failure status: kNoRoom
  // for a registration, kNotDeregistered for a deregistration, and kNotFound at once for a service
  // request, with no search started.
  EXPECT_EQ(answer(from(kLoopback), Bytes{0, 0, 0, 1, 0, 0, 0, 10, 0, 0}), kNoRoom);
  EXPECT_EQ(answer(from(kLoopback), Bytes{0, 0, 0, 2, 0, 0, 0, 10, 0, 0}), kNotDeregistered);
  EXPECT_EQ(answer(from(kLoopback), reg(1, 10, 1, "")), kNoRoom);
  EXPECT_EQ(answer(from(kStranger), Bytes{0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0}), kNotFound);
  EXPECT_TRUE(io_.broadcasts.empty());
  EXPECT_EQ(d_.name_count, 0u);
}

TEST_F(Daemon_, TableAndPendingListAreBounded) {
  // The count no longer matches the chains, so this part calls the handler directly: send() would
  // run daemon_check() on the false count. It is set back to 0 before the check below.
  d_.name_count = kMaxNames;  // as full as a table can be, without 65 536 allocations
  unsigned char buffer[kReceiveSize] = {};
  const Bytes one_more = reg(1, 10, 1, "ONEMORE");
  std::memcpy(buffer, one_more.data(), one_more.size());
  handle_datagram(d_, kWaitDaemon, buffer, one_more.size(), from(kLoopback));
  d_.name_count = 0;
  ASSERT_EQ(io_.replies.size(), 1u);
  EXPECT_EQ(status_of(io_.replies[0]), kNoRoom);
  EXPECT_TRUE(daemon_check(d_));
  // Each request comes from another client port, because a repeated one from the same port would
  // join the search already pending. Once the list is full, a further miss gets neither a reply
  // nor a broadcast.
  for (size_t i = 0; i < kMaxPending; ++i)
    send(from(kStranger, htons(static_cast<uint16_t>(1000 + i))), svc("MISS"));
  EXPECT_EQ(d_.pending_count, kMaxPending);
  const size_t broadcasts = io_.broadcasts.size();
  EXPECT_TRUE(send(from(kStranger, htons(9)), svc("MISS")).empty());
  EXPECT_EQ(io_.broadcasts.size(), broadcasts);
  EXPECT_EQ(d_.pending_count, kMaxPending);
}

TEST_F(Daemon_, LackingMemoryLeaksNothing) {
  // A value of 0 fails the next allocation and 1 lets one pass first. In the second round the
  // entry already exists when its name cannot be allocated, and it must not be left in the count.
  for (long fail = 0; fail < 2; ++fail) {
    d_.fail_allocation_in = fail;  // the entry, then its name
    EXPECT_EQ(name_add(d_, 7, 10, 0, kOwn, 1, "NAME"), 1);
    EXPECT_EQ(d_.name_count, 0u);
  }
  d_.fail_allocation_in = 0;  // the work block
  EXPECT_TRUE(send(from(kLoopback), reg(1, 10, 1, "A")).empty());
  EXPECT_EQ(d_.counts[kCountDropped].total, 1u);
}

TEST_F(Daemon_, BroadcastOnlySocketServesSearchesAlone) {
  // The same registration from the loopback would succeed on the main socket. The source alone
  // makes the daemon drop it unanswered and count it.
  EXPECT_TRUE(send(from(kLoopback), reg(1, 10, 1, "A"), kWaitBroadcastOnly).empty());
  EXPECT_EQ(d_.name_count, 0u);
  EXPECT_EQ(d_.counts[kCountDropped].total, 1u);
}

TEST_F(Daemon_, EventLogLinesAreRateLimited) {
  // The fake clock stands still, so all 1000 fall into one second: the first is logged at once and
  // 999 are only counted. One second later the next datagram brings the line for 999 + 1 = 1000,
  // with 1001 in all.
  for (int i = 0; i < 1000; ++i) send(from(kLoopback), Bytes{0, 0, 0, 9});
  const std::string first = log();
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1);
  EXPECT_NE(first.find("zk_ORQTCP2 warning: malformed datagrams: 1 since"), std::string::npos);
  io_.now += 1;
  send(from(kLoopback), Bytes{0, 0, 0, 9});
  const std::string both = log();
  EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 2);
  EXPECT_NE(both.find("malformed datagrams: 1000 since the last report (1001 in all)"),
            std::string::npos);
}

// Counts that no later datagram of their kind carries are written a second after the kind's last
// line by the loop's timer, or when the loop stops before that second.
TEST_F(Daemon_, LeftoverCountsReachTheLogBySecondOrAtStop) {
  // With one time-out left, the timer writes the held count while the loop runs; with none, the
  // loop stops first and writes it on the way out. Both rounds must log 1 and then 999 refusals.
  for (int timeouts : {1, 0}) {
    SCOPED_TRACE(timeouts == 1 ? "by the timer" : "at stop");
    start();
    io_.waits.clear();
    io_.timeouts_left = timeouts;
    io_.now += 60;  // the sender may be named again
    // Both rounds write to the same log, so only the text added after this point is examined. The
    // totals start again at 1 because start() made a new daemon.
    const size_t before = log().size();
    for (int i = 0; i < 1000; ++i) queue(from(kStranger), reg(1, 10, 1, "A"));
    request_loop(d_);
    const std::string text = log().substr(before);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_NE(text.find("refused requests: 1 since the last report (1 in all); the last from "
                        "192.0.2.7"),
              std::string::npos);
    EXPECT_NE(text.find("refused requests: 999 since the last report (1000 in all)\n"),
              std::string::npos)
        << text;
    ASSERT_FALSE(io_.waits.empty());
    // Waits are in tenths of a second. The last wait is 10 while a count is still held, and -1
    // once the timer has written it and nothing is left to time.
    EXPECT_EQ(io_.waits.back(), timeouts == 1 ? -1 : 10) << "the loop waits a second for the line";
  }
}

TEST_F(Daemon_, EveryLengthOfEveryTypeKeepsTheTableSound) {
  // Admits every sender, so that the stranger's registrations reach the table code instead of
  // ending at the refusal.
  setenv("ORQTCP2_REGISTER_FROM", "0.0.0.0/0", 1);
  start();
  std::mt19937 random(7);
  for (uint32_t type : {1u, 2u, 3u, 4u, 5u, 256u, 257u, 258u}) {
    for (size_t length = 0; length <= 1100; ++length) {
      // All ones gives the largest value in each length word; the random bytes come from a fixed
      // seed, so a failure repeats. Lengths under 4 cannot hold a type, and using the length as
      // the port keeps the searches from being taken for repeats.
      for (bool ones : {true, false}) {
        Bytes bytes(length);
        for (auto& b : bytes) b = ones ? 0xFF : static_cast<unsigned char>(random());
        if (length >= 4) put_be32(bytes.data(), type);
        send(from(kStranger, htons(static_cast<uint16_t>(length))), bytes);
        ASSERT_TRUE(daemon_check(d_)) << type << " " << length;
      }
    }
  }
}

TEST_F(Daemon_, AllowListParsing) {
  std::vector<AllowRule> rules;
  std::vector<std::string> bad;
  // Commas and runs of spaces both separate entries, and an address without a prefix is a valid
  // rule. A prefix above 32 or a slash with no number is rejected whole and handed back for the
  // log.
  parse_allow_list("192.0.2.0/24,10.0.0.1  bad 1.2.3.4/33 5.6.7.8/", &rules, &bad);
  EXPECT_EQ(rules.size(), 2u);
  EXPECT_EQ(bad, (std::vector<std::string>{"bad", "1.2.3.4/33", "5.6.7.8/"}));
  setenv("ORQTCP2_REGISTER_FROM", "nonsense", 1);
  start();
  EXPECT_NE(log().find("ignored \"nonsense\""), std::string::npos);
}

// ---- Debug mode ------------------------------------------------------------------------------------

TEST_F(Daemon_, F4TwiceLeavesTheCopyOff) {
  daemon_settings.debug_mode = true;
  daemon_settings.log_copy = false;
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // The first F4 turns the copy on and the second turns it off, so both messages must appear and
  // the flag must end where it began.
  io_.keys = {kKeyF4, kKeyF4};
  io_.timeouts_left = 3;
  request_loop(d_);
  EXPECT_NE(printed().find("Writing console output to file..."), std::string::npos);
  EXPECT_NE(printed().find("...stopped writing console output to file"), std::string::npos);
  EXPECT_FALSE(daemon_settings.log_copy.load());
}

TEST_F(Daemon_, DebugModeWakesEveryTwoSeconds) {
  daemon_settings.debug_mode = true;
  io_.timeouts_left = 5;
  request_loop(d_);
  ASSERT_GE(io_.waits.size(), 5u);
  // 20 tenths are two seconds. Debug mode keeps this wait even with nothing pending, where the
  // loop would otherwise wait without a time limit, so that keys are looked at regularly.
  for (int32_t tenths : io_.waits) EXPECT_EQ(tenths, 20);
}

// Terminals send F2 and F4 in either of two forms, and both must be known. ESC O R is F3, which
// has no use here. The failure message skips the first byte, so no raw escape reaches the
// terminal.
TEST(DaemonKeys, FunctionKeySequences) {
  struct Case {
    const char* bytes;
    int key;
  } cases[] = {{"\x1bOQ", kKeyF2}, {"\x1b[12~", kKeyF2}, {"\x1bOS", kKeyF4},
               {"\x1b[14~", kKeyF4}, {"\x1bOR", kKeyNone}, {"q", kKeyNone}};
  for (const Case& c : cases)
    EXPECT_EQ(parse_key(reinterpret_cast<const unsigned char*>(c.bytes), std::strlen(c.bytes)),
              c.key)
        << c.bytes + 1;
}

}  // namespace
