// The daemon's datagrams: every request and answer the daemon and its clients exchange, packed
// and unpacked with explicit byte accessors (never a structure laid over received bytes).
//
// On the wire a word is big-endian unless the layout says little-endian (the sub-request of a
// listing request and the words of a listing record). Address fields are IPv4 addresses in network
// order, copied unconverted; port fields are big-endian words whose last two bytes are the port
// in network order.
//
// A work block is the unpacked form of a received datagram: max(length, 1028) zero-filled bytes,
// laid out as the datagram with every big-endian word in host order and at most 128 name bytes,
// so a field the datagram was too short to hold reads as zero.
//
// No state; every routine is pure over its arguments.
#pragma once

#include <cstddef>
#include <cstdint>

// Request types.
enum : uint32_t {
  kReqRegister = 1,
  kReqDeregister = 2,
  kReqService = 3,
  kReqExistence = 4,
  kReqSearch = 256,
  kReqReply = 257,
  kReqDebugInfo = 258,
};

// Sizes and offsets of the layouts.
constexpr size_t kRegisterHeader = 24;      // then the name and a NUL
constexpr size_t kServiceHeader = 20;       // then the name and a NUL
constexpr size_t kExistenceSize = 4;
constexpr size_t kSearchSize = 152;
constexpr size_t kReplySize = 156;
constexpr size_t kDebugRequestSize = 8;
constexpr size_t kStatusSize = 4;
constexpr size_t kServiceAnswerSize = 16;
constexpr size_t kDebugRecordSize = 315;
constexpr size_t kMaxName = 128;            // name bytes a datagram's name field gives at most
constexpr size_t kReceiveSize = 1028;       // the receive buffer and the least work block
constexpr size_t kDebugRecordNameSize = 255;
constexpr uint32_t kAnyMachine = 0xFFFFFFFFu;

// Offsets of the request fields in datagrams and work blocks.
enum : size_t {
  kRegPid = 4, kRegPort = 8, kRegProtocol = 12, kRegNameLength = 16, kRegServiceType = 20,
  kRegName = 24,
  kSvcPid = 4, kSvcAddress = 8, kSvcNameLength = 12, kSvcProgramType = 16, kSvcName = 20,
  kSearchId = 4, kSearchAddressKey = 8, kSearchProtocol = 12, kSearchNameLength = 16,
  kSearchProgramType = 20, kSearchName = 24,
  kReplyId = 4, kReplyAddress = 8, kReplyPort = 12, kReplyProtocol = 16, kReplyNameLength = 20,
  kReplyProgramType = 24, kReplyName = 28,
};

// The unpacked broadcast search: a pending search owns one. name holds at most 128 bytes and a NUL.
struct SearchBlock {
  uint32_t type;
  uint32_t request_id;
  uint32_t address_key;  // network order, unconverted
  uint32_t protocol;
  uint32_t name_length;
  uint32_t program_type;
  char name[kMaxName + 1];
};

// The unpacked broadcast reply.
struct ReplyBlock {
  uint32_t type;
  uint32_t request_id;
  uint32_t address;  // network order
  uint32_t port;
  uint32_t protocol;
  uint32_t name_length;
  uint32_t program_type;
  char name[kMaxName + 1];
};

// The answer to a SERVICE request that found the name.
struct ServiceAnswer {
  uint32_t status;
  uint32_t address;  // network order
  uint32_t protocol;
  uint32_t port;
};

// One record of a listing. name is cut to 254 bytes; the stamps to 8 characters.
struct DebugRecord {
  const char* name;
  uint32_t pid;
  uint32_t port;
  uint32_t protocol;
  uint32_t address;  // network order, as held
  uint32_t service_type;
  const char* registered_date;
  const char* registered_time;
  const char* request_date;
  const char* request_time;
};

// Copies n bytes from in to out in reverse order (n = 4 converts a word).
void swap_bytes(void* out, const void* in, size_t n);

// Host-order words of a work block.
uint32_t work_word(const unsigned char* block, size_t offset);
void set_work_word(unsigned char* block, size_t offset, uint32_t value);
// The name of a work block whose name field is at offset and whose length word is at
// length_offset: the first min(length word, 128) bytes, ended at the first NUL, into out (129
// bytes). Answers its length.
size_t work_name(const unsigned char* block, size_t length_offset, size_t offset, char* out);

// The size of the work block of a datagram of length bytes: max(length, 1028).
size_t work_block_size(size_t length);
// Unpacks the datagram (length bytes) of type into block (work_block_size(length) bytes, zero):
// 1 and 2 register, 3 service, 256 search, 257 reply; any other type leaves block zero. Always 0.
int unpack_request(uint32_t type, unsigned char* block, const unsigned char* data, size_t length);
void unpack_register_block(unsigned char* block, const unsigned char* data, size_t length);
void unpack_service_block(unsigned char* block, const unsigned char* data, size_t length);
void unpack_search_block(unsigned char* block, const unsigned char* data, size_t length);
void unpack_reply_block(unsigned char* block, const unsigned char* data, size_t length);

// The unpacked search and reply of a work block.
void search_from_work(const unsigned char* block, SearchBlock* search);
void reply_from_work(const unsigned char* block, ReplyBlock* reply);

// The answers and daemon datagrams; out holds the layout's size, every byte written.
void pack_search_block(const SearchBlock& search, unsigned char out[kSearchSize]);
void pack_reply_block(const ReplyBlock& reply, unsigned char out[kReplySize]);
void pack_service_answer(const ServiceAnswer& answer, unsigned char out[kServiceAnswerSize]);
void pack_status(uint32_t status, unsigned char out[kStatusSize]);
void pack_debug_record(const DebugRecord& record, unsigned char out[kDebugRecordSize]);

// The client requests. name is taken whole (the caller has cut it); the datagram is the header,
// the name and a NUL. out holds at least the answered size; answers the datagram's length.
size_t register_request_size(size_t name_length);
size_t pack_register_request(uint32_t type, uint32_t pid, uint32_t port, uint32_t protocol,
                             uint32_t service_type, const char* name, size_t name_length,
                             unsigned char* out);
size_t service_request_size(size_t name_length);
size_t pack_service_request(uint32_t pid, uint32_t address, uint32_t program_type,
                            const char* name, size_t name_length, unsigned char* out);
// A listing request of sub-request (a little-endian word): 8 bytes.
void pack_debug_request(uint32_t sub_request, unsigned char out[kDebugRequestSize]);

// The little-endian words of listing requests and records.
uint32_t get_le32(const unsigned char* bytes);
void put_le32(unsigned char* bytes, uint32_t value);
