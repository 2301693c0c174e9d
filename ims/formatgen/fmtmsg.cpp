// The statements that open and close the blocks of a source: MSG, MSGEND, FMT and FMTEND, with
// the check that an output message's NXT names the source's input message. The statements inside
// an input message and of the format go to their handlers (fmtinput.cpp, fmtdev.cpp).
#include <cstring>

#include "ims/formatgen/fmtgen.h"

using namespace mfs;

namespace {

constexpr uint32_t kFormatLine = 183;  // answer characters 184-211: the FMT progress line
constexpr uint32_t kFormatLineSize = 28;

}  // namespace

void fmt_msg(FmtCtx& c) {
  FmtState& s = c.s;
  std::memset(s.msg_next, ' ', sizeof s.msg_next);
  s.msg_page = 'N';
  // TYPE and OPT keep the last MSG statement's values, across calls too; before any, TYPE is
  // blank, which makes an output message.
  const uint32_t count = get_le16(s.statement + kStmtCount);
  for (uint32_t k = 1; k <= count && k <= kStmtMaxOperands; ++k) {
    const unsigned char* e = s.statement + stmt_operand(k);
    const unsigned char* value = e + kOperandValue;
    if (fmt_equal(e + kOperandKeyword, 8, "TYPE")) {
      std::memcpy(s.msg_type, value, 8);
    } else if (fmt_equal(e + kOperandKeyword, 8, "OPT")) {
      s.msg_opt = value[0] & 0x0F;
    } else if (fmt_equal(e + kOperandKeyword, 8, "NXT")) {
      std::memcpy(s.msg_next, value, 8);
    } else if (fmt_equal(e + kOperandKeyword, 8, "PAGE")) {
      s.msg_page = static_cast<char>(value[0]);
    }
  }
  s.msg_position = 1;
  s.field_index = 1;
  if (fmt_equal(s.msg_type, 8, "INPUT")) {
    s.in_message = 1;
    s.in_segments = 1;
    put_le16(s.area3 + kA3NullFill, 0);
    s.area3[kA3Opt] = s.msg_opt;
    std::memcpy(s.area4 + kA4InMsgLabel, s.statement + kStmtLabel, 8);
    std::memcpy(s.saved_input, s.statement + kStmtLabel, 8);
    return;
  }
  s.out_message = 1;
  s.out_seen = 1;
  s.out_segments = 1;
  std::memcpy(s.area4 + kA4NextMsg, s.msg_next, 8);
  s.area4[kA4Page] = static_cast<unsigned char>(s.msg_page);
  if (!fmt_blank(s.msg_next, 8)) std::memcpy(s.saved_next, s.msg_next, 8);
}

void fmt_msgend(FmtCtx& c) {
  FmtState& s = c.s;
  if (s.in_message) {
    s.in_message = 0;
    s.in_message_end = s.msg_position;
    if (s.in_segments > 1 && s.in_segments - 1u <= kSegMax) {
      unsigned char* e = s.segments + kSegEntry * (s.in_segments - 2);
      put_le16(e + kSegInLength, s.msg_position - get_le16(e + kSegInStart));
    }
  }
  if (s.out_message) {
    s.out_message = 0;
    if (s.out_segments > 1 && s.out_segments - 1u <= kSegMax) {
      unsigned char* e = s.segments + kSegEntry * (s.out_segments - 2);
      put_le16(e + kSegOutLength, s.msg_position - get_le16(e + kSegOutStart));
    }
  }
}

void fmt_nxt_check(FmtCtx& c) {
  FmtState& s = c.s;
  const bool differs = !fmt_blank(s.saved_next, 8) &&
                       std::memcmp(s.saved_next, s.saved_input, 8) != 0;
  char name[8];
  std::memcpy(name, s.saved_next, 8);
  std::memset(s.saved_next, ' ', 8);
  std::memset(s.saved_input, ' ', 8);
  if (differs) fmt_message(c, "W23", {ims_ref(name, 8)});
}

void fmt_fmt(FmtCtx& c) {
  FmtState& s = c.s;
  fmt_nxt_check(c);
  if (s.aborted) return;
  s.format_open = 1;
  std::memcpy(s.format_label6, s.statement + kStmtLabel, 6);
  std::memcpy(s.area4 + kA4FmtLabel, s.statement + kStmtLabel, 8);
  s.area3[kA3Pfk] = '0';
  s.area3[kA3Dsca] = '8';
  if (fmt_equal(s.echo, 8, "ALL")) fmt_show_line(c, s.lit_answer + kFormatLine, kFormatLineSize);
  fmt_reset_device_lists(s);
  s.out_unmapped = s.in_unmapped = 0;
  s.pos_line = s.pos_column = s.pos_page = 0;
  s.check_page = 0;
  s.check_line = s.check_end = 0;
}

void fmt_fmtend(FmtCtx& c) {
  FmtState& s = c.s;
  s.format_open = 0;
  s.dev_lit[s.dev_lit_next - 1] = 0xFF;
  s.dfld[s.dfld_next - 1] = 0xFF;
  s.end_of_source = 1;
  fmt_unread_check(c);
}

