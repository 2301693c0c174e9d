// The daemon's datagrams: packing and unpacking. See orqformat.h.
#include "regdaemon/orqformat.h"

#include <algorithm>
#include <cstring>

#include "regdaemon/orqutils.h"

namespace {

// A big-endian word of the datagram, 0 when the datagram ends before the word does.
uint32_t be_word(const unsigned char* data, size_t length, size_t offset) {
  // A word cut off by the datagram's end counts as absent as a whole: with offset 4 and length 6,
  // 8 <= 6 fails and the two bytes that did arrive are ignored.
  return offset + 4 <= length ? get_be32(data + offset) : 0;
}

// The four bytes as they stand (an address field), 0 when the datagram is too short.
void copy_raw_word(unsigned char* block, const unsigned char* data, size_t length, size_t offset) {
  // A missing address writes nothing, so the field reads as 0 only if the caller zero-filled the
  // block beforehand.
  if (offset + 4 <= length) std::memcpy(block + offset, data + offset, 4);
}

// Stores the word in host order at the offset it had in the datagram, so the work block keeps the
// datagram's layout. Unlike copy_raw_word, it overwrites the field with 0 when the word is
// missing.
void convert_word(unsigned char* block, const unsigned char* data, size_t length, size_t offset) {
  set_work_word(block, offset, be_word(data, length, offset));
}

// At most 128 name bytes, as many as the length word says and the datagram holds.
void copy_name(unsigned char* block, const unsigned char* data, size_t length, size_t offset,
               uint32_t name_length) {
  // Without this return, length - offset below would wrap to a huge unsigned value and no longer
  // bound the copy.
  if (offset >= length) return;
  const size_t n = std::min({static_cast<size_t>(name_length), kMaxName, length - offset});
  // No NUL is added here. With offset 24, a length word of 200 and a datagram of 100 bytes,
  // min(200, 128, 76) copies 76 bytes.
  std::memcpy(block + offset, data + offset, n);
}

// A name of at most 128 bytes into a zero-filled field of 128 bytes.
void put_name_field(unsigned char* out, const char* name) {
  std::memset(out, 0, kMaxName);
  // A name of the full 128 bytes fills the field and leaves no NUL after it, so a reader has to
  // bound its scan by the field's size.
  std::memcpy(out, name, strnlen(name, kMaxName));
}

// Copies at most size - 1 bytes over a cleared field, so the text always ends in a NUL: a field of
// 9 holds 8 characters. A null text leaves the field all zeros.
void put_text(unsigned char* out, size_t size, const char* text) {
  std::memset(out, 0, size);
  if (text) std::memcpy(out, text, strnlen(text, size - 1));
}

}  // namespace

// The two buffers must not overlap. Reversing 1 2 3 4 in place would give 4 3 3 4, because the
// first half is overwritten before it is read.
void swap_bytes(void* out, const void* in, size_t n) {
  auto* to = static_cast<unsigned char*>(out);
  const auto* from = static_cast<const unsigned char*>(in);
  for (size_t i = 0; i < n; ++i) to[i] = from[n - 1 - i];
}

// Each byte is widened to unsigned before its shift; otherwise a top byte of 0x80 or more would be
// shifted into the sign bit of an int.
uint32_t get_le32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void put_le32(unsigned char* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Copies through memcpy because the offset need not be aligned. The result is in host order for
// converted fields and still in network order for raw address fields.
uint32_t work_word(const unsigned char* block, size_t offset) {
  uint32_t value;
  std::memcpy(&value, block + offset, 4);
  return value;
}

void set_work_word(unsigned char* block, size_t offset, uint32_t value) {
  std::memcpy(block + offset, &value, 4);
}

// Takes the name up to its first NUL or the length word, whichever comes first, and never more
// than 128 bytes, so out needs room for 129. A length word of 10 over "ABC" and a NUL returns 3;
// the returned length can therefore be less than the length word.
size_t work_name(const unsigned char* block, size_t length_offset, size_t offset, char* out) {
  const size_t limit = std::min(static_cast<size_t>(work_word(block, length_offset)), kMaxName);
  const size_t n = strnlen(reinterpret_cast<const char*>(block + offset), limit);
  std::memcpy(out, block + offset, n);
  out[n] = '\0';
  return n;
}

// A short datagram still gets kReceiveSize bytes, because unpacking writes its header words at
// fixed offsets even where the datagram has already ended.
size_t work_block_size(size_t length) { return std::max(length, kReceiveSize); }

namespace {

// One header word of a layout: converted to host order, or copied raw (an address field).
struct Field {
  size_t offset;
  // Set for addresses, which stay in network order from the datagram through to the answer.
  bool raw;
};

// Shared by all four layouts; a new one needs only a field table and its two name offsets. The
// table must list the length word as a converted field, since the name copy reads it back from the
// block.
template <size_t N>
void unpack_layout(const Field (&fields)[N], size_t length_offset, size_t name_offset,
                   unsigned char* block, const unsigned char* data, size_t length) {
  for (const Field& field : fields) {
    if (field.raw)
      copy_raw_word(block, data, length, field.offset);
    else
      convert_word(block, data, length, field.offset);
  }
  // Has to follow the loop, which puts the length word into the block in host order. If the
  // datagram ended before that word, the length is 0 and no name is copied.
  copy_name(block, data, length, name_offset, work_word(block, length_offset));
}

constexpr Field kRegisterFields[] = {{0, false},           {kRegPid, false},
                                     {kRegPort, false},    {kRegProtocol, false},
                                     {kRegNameLength, false}, {kRegServiceType, false}};
constexpr Field kServiceFields[] = {{0, false},
                                    {kSvcPid, false},
                                    {kSvcAddress, true},
                                    {kSvcNameLength, false},
                                    {kSvcProgramType, false}};
constexpr Field kSearchFields[] = {{0, false},
                                   {kSearchId, false},
                                   {kSearchAddressKey, true},
                                   {kSearchProtocol, false},
                                   {kSearchNameLength, false},
                                   {kSearchProgramType, false}};
// Only the address is raw; the port is converted, so the two end up in different byte orders in
// the work block.
constexpr Field kReplyFields[] = {{0, false},           {kReplyId, false},
                                  {kReplyAddress, true}, {kReplyPort, false},
                                  {kReplyProtocol, false}, {kReplyNameLength, false},
                                  {kReplyProgramType, false}};

}  // namespace

void unpack_register_block(unsigned char* block, const unsigned char* data, size_t length) {
  unpack_layout(kRegisterFields, kRegNameLength, kRegName, block, data, length);
}

void unpack_service_block(unsigned char* block, const unsigned char* data, size_t length) {
  unpack_layout(kServiceFields, kSvcNameLength, kSvcName, block, data, length);
}

void unpack_search_block(unsigned char* block, const unsigned char* data, size_t length) {
  unpack_layout(kSearchFields, kSearchNameLength, kSearchName, block, data, length);
}

void unpack_reply_block(unsigned char* block, const unsigned char* data, size_t length) {
  unpack_layout(kReplyFields, kReplyNameLength, kReplyName, block, data, length);
}

// The type comes as an argument because the block is not filled yet. An unknown type leaves the
// block untouched, its type word included, and the result is 0 for that case too.
int unpack_request(uint32_t type, unsigned char* block, const unsigned char* data, size_t length) {
  switch (type) {
    case kReqRegister:
    case kReqDeregister: unpack_register_block(block, data, length); break;
    case kReqService: unpack_service_block(block, data, length); break;
    case kReqSearch: unpack_search_block(block, data, length); break;
    case kReqReply: unpack_reply_block(block, data, length); break;
    default: break;
  }
  return 0;
}

// Expects a block already filled by unpack_search_block. name_length keeps the sender's figure
// while the name is cut: a length word of 300 stays 300 beside a name of at most 128 bytes.
void search_from_work(const unsigned char* block, SearchBlock* search) {
  search->type = work_word(block, 0);
  search->request_id = work_word(block, kSearchId);
  search->address_key = work_word(block, kSearchAddressKey);
  search->protocol = work_word(block, kSearchProtocol);
  search->name_length = work_word(block, kSearchNameLength);
  search->program_type = work_word(block, kSearchProgramType);
  work_name(block, kSearchNameLength, kSearchName, search->name);
}

void reply_from_work(const unsigned char* block, ReplyBlock* reply) {
  reply->type = work_word(block, 0);
  reply->request_id = work_word(block, kReplyId);
  reply->address = work_word(block, kReplyAddress);
  reply->port = work_word(block, kReplyPort);
  reply->protocol = work_word(block, kReplyProtocol);
  reply->name_length = work_word(block, kReplyNameLength);
  reply->program_type = work_word(block, kReplyProgramType);
  work_name(block, kReplyNameLength, kReplyName, reply->name);
}

void pack_search_block(const SearchBlock& search, unsigned char out[kSearchSize]) {
  put_be32(out, search.type);
  put_be32(out + kSearchId, search.request_id);
  std::memcpy(out + kSearchAddressKey, &search.address_key, 4);
  put_be32(out + kSearchProtocol, search.protocol);
  put_be32(out + kSearchNameLength, search.name_length);
  put_be32(out + kSearchProgramType, search.program_type);
  put_name_field(out + kSearchName, search.name);
}

// Sends the whole fixed-size name field whatever the name's length, zero-padded so that no stale
// bytes of out go with it.
void pack_reply_block(const ReplyBlock& reply, unsigned char out[kReplySize]) {
  put_be32(out, reply.type);
  put_be32(out + kReplyId, reply.request_id);
  std::memcpy(out + kReplyAddress, &reply.address, 4);
  put_be32(out + kReplyPort, reply.port);
  put_be32(out + kReplyProtocol, reply.protocol);
  put_be32(out + kReplyNameLength, reply.name_length);
  put_be32(out + kReplyProgramType, reply.program_type);
  put_name_field(out + kReplyName, reply.name);
}

void pack_service_answer(const ServiceAnswer& answer, unsigned char out[kServiceAnswerSize]) {
  put_be32(out, answer.status);
  std::memcpy(out + 4, &answer.address, 4);
  put_be32(out + 8, answer.protocol);
  put_be32(out + 12, answer.port);
}

void pack_status(uint32_t status, unsigned char out[kStatusSize]) { put_be32(out, status); }

// Numbers here are little-endian, unlike the other answers. The five words from 255 run up to 275,
// and the four 9-byte texts after them end at 311; 255 is not a multiple of 4, so the words are
// written byte by byte.
void pack_debug_record(const DebugRecord& record, unsigned char out[kDebugRecordSize]) {
  std::memset(out, 0, kDebugRecordSize);
  put_text(out, kDebugRecordNameSize, record.name);
  put_le32(out + 255, record.pid);
  put_le32(out + 259, record.port);
  put_le32(out + 263, record.protocol);
  std::memcpy(out + 267, &record.address, 4);  // the address's own bytes, network order
  put_le32(out + 271, record.service_type);
  put_text(out + 275, 9, record.registered_date);
  put_text(out + 284, 9, record.registered_time);
  put_text(out + 293, 9, record.request_date);
  put_text(out + 302, 9, record.request_time);
}

// The extra byte is the closing NUL, which the length word does not count: "BENCHNAME" sends a
// length of 9 but takes 10 bytes after the header.
size_t register_request_size(size_t name_length) { return kRegisterHeader + name_length + 1; }

// The caller provides register_request_size(name_length) bytes in out. The name is not cut to 128
// bytes here, though unpacking copies no more than that.
size_t pack_register_request(uint32_t type, uint32_t pid, uint32_t port, uint32_t protocol,
                             uint32_t service_type, const char* name, size_t name_length,
                             unsigned char* out) {
  put_be32(out, type);
  put_be32(out + kRegPid, pid);
  put_be32(out + kRegPort, port);
  put_be32(out + kRegProtocol, protocol);
  put_be32(out + kRegNameLength, static_cast<uint32_t>(name_length));
  put_be32(out + kRegServiceType, service_type);
  // Copies exactly name_length bytes, so the name itself need not be NUL-ended.
  std::memcpy(out + kRegName, name, name_length);
  out[kRegName + name_length] = 0;
  return register_request_size(name_length);
}

size_t service_request_size(size_t name_length) { return kServiceHeader + name_length + 1; }

// Takes address in network order and the other numbers in host order; out needs
// service_request_size(name_length) bytes.
size_t pack_service_request(uint32_t pid, uint32_t address, uint32_t program_type,
                            const char* name, size_t name_length, unsigned char* out) {
  put_be32(out, kReqService);
  put_be32(out + kSvcPid, pid);
  std::memcpy(out + kSvcAddress, &address, 4);
  put_be32(out + kSvcNameLength, static_cast<uint32_t>(name_length));
  put_be32(out + kSvcProgramType, program_type);
  std::memcpy(out + kSvcName, name, name_length);
  out[kSvcName + name_length] = 0;
  return service_request_size(name_length);
}

void pack_debug_request(uint32_t sub_request, unsigned char out[kDebugRequestSize]) {
  put_be32(out, kReqDebugInfo);
  // Little-endian, although the type word before it is big-endian: a sub-request of 1 goes out as
  // 01 00 00 00.
  put_le32(out + 4, sub_request);
}
