// The daemon's datagrams: golden bytes of each layout and the unpacking rules.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "regdaemon/orqformat.h"
#include "regdaemon/orqutils.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Taking int values lets one list mix numbers and characters such as 'S'; each value has to fit in
// a byte.
Bytes hex(std::initializer_list<int> values) { return Bytes(values.begin(), values.end()); }

// Nothing is checked here: offset + n must stay within the buffer behind data.
Bytes slice(const unsigned char* data, size_t offset, size_t n) {
  return Bytes(data + offset, data + offset + n);
}

TEST(OrqFormat, RegisterRequestIsHeaderNameAndNul) {
  unsigned char out[64];
  const size_t n = pack_register_request(kReqRegister, 10, 1234, 0, 7, "ABCDE", 5, out);
  // 24 header bytes, 5 for the name and 1 for its NUL make 30. The length word holds 5, so it
  // leaves out the NUL.
  EXPECT_EQ(n, 30u);
  EXPECT_EQ(slice(out, 0, 24), hex({0, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0x04, 0xD2, 0, 0, 0, 0,
                                    0, 0, 0, 5, 0, 0, 0, 7}));
  EXPECT_EQ(std::memcmp(out + 24, "ABCDE\0", 6), 0);
}

TEST(OrqFormat, ServiceRequestKeepsTheAddressBytes) {
  unsigned char out[64];
  const uint32_t address = inet_addr("192.0.2.7");
  EXPECT_EQ(pack_service_request(42, address, 9, "SVC", 3, out), 24u);
  // The address from inet_addr() is already in network order and is copied byte for byte, while
  // the pid, length and type are turned into big-endian words.
  EXPECT_EQ(slice(out, 0, 20), hex({0, 0, 0, 3, 0, 0, 0, 42, 192, 0, 2, 7, 0, 0, 0, 3, 0, 0, 0, 9}));
}

TEST(OrqFormat, UnpackConvertsWordsAndKeepsAddresses) {
  unsigned char data[64];
  const size_t n = pack_service_request(42, inet_addr("192.0.2.7"), 9, "SVC", 3, data);
  std::vector<unsigned char> work(work_block_size(n));
  // A 24-byte datagram still gets a block of kReceiveSize bytes, so header fields can be read from
  // it even when the datagram ended before them.
  EXPECT_EQ(work.size(), kReceiveSize);
  EXPECT_EQ(unpack_request(kReqService, work.data(), data, n), 0);
  EXPECT_EQ(work_word(work.data(), 0), 3u);
  EXPECT_EQ(work_word(work.data(), kSvcPid), 42u);
  EXPECT_EQ(work_word(work.data(), kSvcAddress), inet_addr("192.0.2.7"));
  EXPECT_EQ(work_word(work.data(), kSvcProgramType), 9u);
  char name[kMaxName + 1];
  EXPECT_EQ(work_name(work.data(), kSvcNameLength, kSvcName, name), 3u);
  EXPECT_STREQ(name, "SVC");
}

TEST(OrqFormat, ShortDatagramsReadAsZeroAndNamesStopAt128) {
  // A 10-byte register request: the half-present port word reads as zero.
  const Bytes data = hex({0, 0, 0, 1, 0, 0, 0, 10, 0xFF, 0xFF});
  std::vector<unsigned char> work(kReceiveSize);
  unpack_request(kReqRegister, work.data(), data.data(), data.size());
  EXPECT_EQ(work_word(work.data(), kRegPid), 10u);
  EXPECT_EQ(work_word(work.data(), kRegPort), 0u);

  // A length word of 300 is honoured for 128 bytes.
  Bytes long_name(kServiceHeader + 300, 'N');
  put_be32(long_name.data(), kReqService);
  put_be32(long_name.data() + kSvcNameLength, 300);
  std::vector<unsigned char> big(work_block_size(long_name.size()));
  unpack_request(kReqService, big.data(), long_name.data(), long_name.size());
  char name[kMaxName + 1];
  EXPECT_EQ(work_name(big.data(), kSvcNameLength, kSvcName, name), kMaxName);
  // In the datagram this position, just after the 128th name byte, holds an N. The zero shows that
  // the name in the work block ends there despite the claimed 300.
  EXPECT_EQ(big[kSvcName + kMaxName], 0);

  // Unknown types leave the block zero.
  std::vector<unsigned char> other(kReceiveSize);
  // The datagram itself says kReqService and is full of N bytes; the type passed as an argument
  // decides the layout, and 5 has none.
  unpack_request(5, other.data(), long_name.data(), long_name.size());
  EXPECT_EQ(std::count(other.begin(), other.end(), 0), static_cast<long>(kReceiveSize));
}

TEST(OrqFormat, SearchAndReplyRoundTrip) {
  SearchBlock search{kReqSearch, 0x01020304, inet_addr("10.0.0.5"), 0, 3, 9, "SVC"};
  unsigned char out[kSearchSize];
  pack_search_block(search, out);
  EXPECT_EQ(slice(out, 0, 28), hex({0, 0, 1, 0, 1, 2, 3, 4, 10, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 3,
                                    0, 0, 0, 9, 'S', 'V', 'C', 0}));
  // The array is not initialised, so zeros from byte 27 (24 header bytes plus 3 of name) to the
  // end show that packing clears the unused name room and sends no leftover stack bytes.
  EXPECT_EQ(std::count(out + 27, out + kSearchSize, 0), static_cast<long>(kSearchSize - 27));
  std::vector<unsigned char> work(kReceiveSize);
  unpack_request(kReqSearch, work.data(), out, sizeof out);
  SearchBlock back{};
  search_from_work(work.data(), &back);
  EXPECT_EQ(back.request_id, search.request_id);
  EXPECT_EQ(back.address_key, search.address_key);
  EXPECT_STREQ(back.name, "SVC");

  ReplyBlock reply{kReqReply, 77, inet_addr("10.0.0.9"), 1234, 6, 3, 9, "SVC"};
  unsigned char packed[kReplySize];
  pack_reply_block(reply, packed);
  EXPECT_EQ(slice(packed, 0, 16), hex({0, 0, 1, 1, 0, 0, 0, 77, 10, 0, 0, 9, 0, 0, 4, 0xD2}));
  // The work block still holds the search from above, so the fields read back below also show that
  // unpacking a reply replaces what was there.
  unpack_request(kReqReply, work.data(), packed, sizeof packed);
  ReplyBlock reply_back{};
  reply_from_work(work.data(), &reply_back);
  EXPECT_EQ(reply_back.port, 1234u);
  EXPECT_EQ(reply_back.protocol, 6u);
  EXPECT_EQ(reply_back.address, reply.address);
  EXPECT_EQ(reply_back.program_type, 9u);
}

TEST(OrqFormat, AnswersAndListingRecords) {
  unsigned char answer[kServiceAnswerSize];
  pack_service_answer({0, inet_addr("10.0.0.5"), 6, 1234}, answer);
  EXPECT_EQ(slice(answer, 0, 16), hex({0, 0, 0, 0, 10, 0, 0, 5, 0, 0, 0, 6, 0, 0, 4, 0xD2}));

  unsigned char record[kDebugRecordSize];
  pack_debug_record({"SVC", 10, 1234, 6, inet_addr("10.0.0.5"), 9, "01/02/03", "04:05:06", "", ""},
                    record);
  EXPECT_STREQ(reinterpret_cast<char*>(record), "SVC");
  // Numbers are little-endian here: pid 10 is 0A 00 00 00 and port 1234 is D2 04 00 00. The
  // address alone keeps its network order, 10 0 0 5.
  EXPECT_EQ(slice(record, 255, 20), hex({10, 0, 0, 0, 0xD2, 0x04, 0, 0, 6, 0, 0, 0, 10, 0, 0, 5,
                                         9, 0, 0, 0}));
  // Each text field takes 9 bytes, 8 characters and a NUL, so the date at 275 is followed by the
  // time at 284 and the next field at 293.
  EXPECT_STREQ(reinterpret_cast<char*>(record + 275), "01/02/03");
  EXPECT_STREQ(reinterpret_cast<char*>(record + 284), "04:05:06");
  EXPECT_EQ(record[293], 0);
  EXPECT_EQ(slice(record, 311, 4), hex({0, 0, 0, 0}));

  unsigned char request[kDebugRequestSize];
  pack_debug_request(1, request);
  // Two byte orders meet in this request: the type 0x0102 is big-endian, and the sub word 1 after
  // it is little-endian.
  EXPECT_EQ(slice(request, 0, 8), hex({0, 0, 1, 2, 1, 0, 0, 0}));

  unsigned char swapped[4];
  const unsigned char in[4] = {1, 2, 3, 4};
  swap_bytes(swapped, in, 4);
  EXPECT_EQ(slice(swapped, 0, 4), hex({4, 3, 2, 1}));
}

}  // namespace
