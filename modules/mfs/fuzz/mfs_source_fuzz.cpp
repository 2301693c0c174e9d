// libFuzzer target of the MFS source parsers: the input's bytes go through the reader's line
// splitter; the lines, gathered 40 at a time as the generator gathers a statement, go through
// the statement parser, and every operand value it writes through the list splitter and the
// number normaliser; then the input's first 2,880 bytes, as an arbitrary 40 x 72 area, go through
// the parser the same way. Every item is a heap allocation of exactly its width, so a sanitizer
// catches any access past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "modules/mfs/mfsparse.h"

namespace {

using namespace mfs;

struct Items {
  std::unique_ptr<unsigned char[]> text{new unsigned char[kStatementText]};
  std::unique_ptr<unsigned char[]> parsed{new unsigned char[kParsedStatement]};
  std::unique_ptr<unsigned char[]> sublist{new unsigned char[kSublist]};
  std::unique_ptr<unsigned char[]> value{new unsigned char[kOperandValueMax]};
  std::unique_ptr<unsigned char[]> digits{new unsigned char[kNumDigits]};
  size_t lines = 0;
};

void parse(Items& items) {
  ParseMessage msg{};
  StatementCursors cursors;
  if (items.text[0] == '\\') {
    macop_priming(items.text.get());
    return;
  }
  macop_parse(items.text.get(), items.parsed.get(), msg, &cursors);
  const int16_t count = get16(items.parsed.get() + kParsedCount);
  for (int16_t k = 1; k <= count && k <= static_cast<int16_t>(kMaxOperands); ++k) {
    const unsigned char* entry = items.parsed.get() + operand_at(static_cast<size_t>(k));
    std::memcpy(items.value.get(), entry + kOperandValue, kOperandValueMax);
    oplst_split(items.value.get(), items.sublist.get(), msg);
    std::memcpy(items.digits.get(), entry + kOperandValue, kNumDigits);
    num_normalise(items.digits.get());
  }
}

void on_line(void* context, const unsigned char* line, bool, uint32_t) {
  Items& items = *static_cast<Items*>(context);
  std::memcpy(items.text.get() + kStatementColumns * items.lines++, line, kStatementColumns);
  // The statement goes on while column 72 or a column past it holds anything.
  bool ended = true;
  for (size_t c = kStatementColumns - 1; c < kSeqLine; ++c) ended = ended && line[c] == ' ';
  if (ended || items.lines == kStatementLines) {
    for (size_t k = items.lines; k < kStatementLines; ++k) {
      std::memset(items.text.get() + kStatementColumns * k, ' ', kStatementColumns);
    }
    parse(items);
    items.lines = 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Items items;
  seq_split(data, size, on_line, &items);
  std::memset(items.text.get(), ' ', kStatementText);
  std::memcpy(items.text.get(), data, size < kStatementText ? size : kStatementText);
  parse(items);
  return 0;
}
