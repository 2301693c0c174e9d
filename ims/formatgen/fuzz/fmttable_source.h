// A fuzz input read as a table source: its bytes split into lines as DBX42SEQ reads them, the
// lines gathered into statements as fmtgen gathers them (continued while column 72 or a later
// one is not blank, at most 40 kept), each parsed by the statement parser and handed to the table
// converter (fmttable.h) until the converter refuses one or the input ends. The converter must
// end with a list of at most 255 tables or a message; the list lives in a heap block of exactly
// its size, so a sanitizer catches a write past it. Included by the phase-1 fuzz target.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ims/formatgen/fmttable.h"
#include "ims/formatgen/mfslayout.h"
#include "modules/mfs/mfsparse.h"

namespace mfs {

struct FuzzTableSource {
  std::unique_ptr<TableConv> conv{new TableConv};
  std::unique_ptr<unsigned char[]> text{new unsigned char[kStatementText]};
  std::unique_ptr<unsigned char[]> parsed{new unsigned char[kStmtSize]};
  uint32_t lines = 0;
  bool stopped = false;

  void statement() {
    ParseMessage msg{};
    if (macop_parse(text.get(), parsed.get(), msg, nullptr) != 0) {
      stopped = true;  // fmtgen ends the run at a statement the parser refuses
      return;
    }
    if (!tbl_statement(*conv, parsed.get())) {
      if (conv->message[0] == '\0') std::abort();  // a refusal always says why
      stopped = true;
    }
    if (conv->list[0] > kTblMax) std::abort();
  }

  static void on_line(void* context, const unsigned char* line, bool fits, uint32_t) {
    FuzzTableSource& s = *static_cast<FuzzTableSource*>(context);
    if (s.stopped) return;
    if (!fits) {
      s.stopped = true;  // a read failure ends the source
      return;
    }
    if (s.lines < kStatementLines) {
      std::memcpy(s.text.get() + kStatementColumns * s.lines, line, kStatementColumns);
    }
    ++s.lines;
    bool ended = true;
    for (size_t c = kStatementColumns - 1; c < kSeqLine; ++c) ended = ended && line[c] == ' ';
    if (ended || s.lines > kStatementLines) {
      s.statement();
      std::memset(s.text.get(), ' ', kStatementText);
      s.lines = 0;
    }
  }
};

// Runs the input through the converter as one table source.
inline void fmt_fuzz_table_source(const uint8_t* data, size_t size) {
  FuzzTableSource s;
  tbl_start(*s.conv);
  std::memset(s.text.get(), ' ', kStatementText);
  seq_split(data, size, &FuzzTableSource::on_line, &s);
  if (!s.stopped && !tbl_end_source(*s.conv) && s.conv->message[0] == '\0') std::abort();
}

}  // namespace mfs
