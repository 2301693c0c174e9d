// FMTGENB's logic over arbitrary heap contents and parameters, with its files written to a
// memory sink. Input: record count (2 bytes, big-endian), end offset (4, native), one byte whose
// bit 0 gives an output directory and bit 1 one OPCTL table (the next 443 bytes), then the
// heap's bytes. The call must answer 0, 8 or 12, and
// every block it writes must lie inside its buffer (the sink checks the count it is given).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ims/formatgen/fmtgenb.h"
#include "ims/formatgen/tests/fgbstubs.h"

namespace {

// Points into the fuzzer's input buffer without owning it, so it is good only during the run that
// set it; each run sets it with the size before calling fgb_call.
const uint8_t* g_heap;
size_t g_heap_size;

// The offset is tested first so that the subtraction cannot wrap below zero. With 10 heap bytes,
// offset 8 and length 3, 3 > 2 answers 1 and nothing is copied.
int heap_read(uint16_t, uint32_t offset, uint32_t length, void* buffer) {
  if (offset > g_heap_size || length > g_heap_size - offset) return 1;
  std::memcpy(buffer, g_heap + offset, length);
  return 0;
}
void line(void*, const char*, uint32_t) {}
void upper(void*, char* base) {
  for (uint32_t i = 0; i < kFgbBaseName; ++i) {
    if (base[i] >= 'a' && base[i] <= 'z') base[i] = static_cast<char>(base[i] - 32);
  }
}
void lower(void*, char* c) {
  if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c + 32);
}
// Counts up to the first blank or NUL and never reads past n bytes, so names need no terminator.
size_t field_length(const char* p, size_t n) {
  size_t used = 0;
  while (used < n && p[used] != ' ' && p[used] != '\0') ++used;
  return used;
}
// Lengths are big-endian byte pairs. "out", "GEN" and "SRC" give "out/GEN.SRC" and name_length 0,
// 11; an empty path drops the slash. Both limits are tested before the copy, and the output is
// neither padded nor terminated, so the caller has to use name_length.
int join(FileNameSplitBlock* b, char* output, const char* path, const char* base,
         const char* extension) {
  auto len = [](const uint8_t* p) { return static_cast<size_t>(p[0] << 8 | p[1]); };
  std::string name(path, len(b->path_length));
  if (!name.empty()) name += '/';
  name.append(base, len(b->base_length));
  name += '.';
  name.append(extension, len(b->extension_length));
  const size_t size = len(b->output_size);
  if (name.size() > 260 || name.size() > size) return 1;
  std::memcpy(output, name.data(), name.size());
  b->name_length[0] = static_cast<uint8_t>(name.size() >> 8);
  b->name_length[1] = static_cast<uint8_t>(name.size());
  return 0;
}
// The base is reported as starting at position 1, with at most 8 characters; a blank name answers
// 4.
int split(FileNameSplitBlock* b, char* name) {
  const size_t n = field_length(name, 260);
  b->base_offset[0] = 0;
  b->base_offset[1] = 1;
  b->base_length[0] = 0;
  b->base_length[1] = static_cast<uint8_t>(n > 8 ? 8 : n);
  return n == 0 ? 4 : 0;
}
// Finds every name as given: the text goes behind a two-byte big-endian length.
int locate(const char* name, const uint8_t*, uint8_t* result, uint8_t*, uint8_t*) {
  const size_t n = field_length(name, 308);
  std::memcpy(result + 2, name, n);
  result[0] = static_cast<uint8_t>(n >> 8);
  result[1] = static_cast<uint8_t>(n);
  return 0;
}
int write(const void*, const uint8_t* offset, const uint8_t* count, const uint8_t*,
          const void* buffer) {
  const uint32_t n = uint32_t{count[0]} << 24 | uint32_t{count[1]} << 16 | count[2] << 8 | count[3];
  if (n > kFgbBlockSize || offset[7] != 0) std::abort();
  // Summing reads every byte of the block, so a sanitizer sees a count that runs past the buffer;
  // volatile keeps the loop from being optimised away.
  volatile uint8_t sum = 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  for (uint32_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  return 0;
}

const FgbOps kOps{nullptr, heap_read, line, fgbstub::env, fgbstub::current_date, upper, lower,
                  join, split, locate, fgbstub::create, write, fgbstub::close, fgbstub::rename,
                  fgbstub::remove, fgbstub::extfh, fgbstub::no_lock, fgbstub::no_lock,
                  fgbstub::low_alloc, fgbstub::low_free, fgbstub::addr32_put,
                  fgbstub::check};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  // Allocated once and zeroed for each input, so a result depends on that input alone and can be
  // reproduced.
  static FgbState* state = static_cast<FgbState*>(std::calloc(1, sizeof(FgbState)));
  std::memset(state, 0, sizeof *state);
  unsigned char opctl[1 + kFgbOpctlTable] = {0};
  size_t heap = 7;
  // Without enough bytes for a whole table, bit 1 is ignored: the table count stays 0 and those
  // bytes become heap contents.
  if ((data[6] & 2) && size >= 7 + kFgbOpctlTable) {
    opctl[0] = 1;
    std::memcpy(opctl + 1, data + 7, kFgbOpctlTable);
    heap += kFgbOpctlTable;
  }
  g_heap = data + heap;
  g_heap_size = size - heap;
  unsigned char directory[kFgbDirectoryParam], ide[kFgbIdeParam];
  std::memset(directory, ' ', sizeof directory);
  std::memset(ide, ' ', sizeof ide);
  if (data[6] & 1) std::memcpy(directory, "out", 3);
  std::memcpy(ide, "GEN.SRC", 7);
  const FgbParams params{nullptr, data + 2, data, opctl, directory, ide};
  unsigned char handle[2] = {1, 0};
  const FgbParams with_handle{handle, params.end_offset, params.records, opctl, directory, ide};
  const int32_t rc = fgb_call(*state, kOps, with_handle);
  // Must run before the next input's memset erases what the call left in the state.
  fgb_cancel(*state, kOps);
  if (rc != 0 && rc != 8 && rc != 12) std::abort();
  return 0;
}
