// The painter (conpaint.h).
#include "conpaint.h"

#include <algorithm>

#include "conchars.h"

namespace conm {

// Indexed by PC colour number, where bit 1 is blue, 2 green, 4 red and 8 bright; columns are red,
// green, blue. ansi must reorder the bits before a number found here goes to setaf or setab.
const uint16_t kPcPalette[16][3] = {
    {0, 0, 0},      {0, 0, 170},    {0, 170, 0},    {0, 170, 170},  {170, 0, 0},    {170, 0, 170},
    {170, 85, 0},   {170, 170, 170}, {85, 85, 85},  {0, 0, 255},    {0, 255, 0},    {0, 255, 255},
    {255, 0, 0},    {255, 0, 255},  {255, 255, 0},  {255, 255, 255}};

namespace {

// Attribute bits at the low end of a cell's word. Above them sgr_sequence reads three bits per
// colour component: the background at bits 8 to 16, the foreground at bits 20 to 28.
constexpr uint32_t kBold = 0x01, kUnderline = 0x02, kReverse = 0x04, kBlink = 0x08;
constexpr uint32_t kBackGiven = 1u << 19, kForeGiven = 1u << 31;

// PC colour bits (1 blue, 2 green, 4 red) to ANSI's (1 red, 4 blue).
int ansi(int pc) { return (pc & 8) | ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); }

// Joins every CSI ... m of s into one sequence placed after the other bytes, so that an attribute
// change is one SGR whatever pieces the entry builds it from.
std::string merge_sgr(const std::string& s) {
  // An SGR with no parameters is a reset and is written as 0, and the parameters keep their order,
  // so a leading reset does not undo what follows. ESC ( B, ESC [ m, ESC [ 1 m becomes ESC ( B,
  // ESC [ 0;1 m. Sequences with another final byte are copied through unchanged.
  std::string other, params;
  bool any = false;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\033' && i + 1 < s.size() && s[i + 1] == '[') {
      size_t j = i + 2;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';' || s[j] == ':')) ++j;
      if (j < s.size() && s[j] == 'm') {
        std::string p = s.substr(i + 2, j - i - 2);
        if (any) params += ';';
        params += p.empty() ? "0" : p;
        any = true;
        i = j + 1;
        continue;
      }
    }
    other += s[i++];
  }
  return any ? other + "\033[" + params + "m" : other;
}

}  // namespace

int nearest_pc_colour(uint32_t red, uint32_t green, uint32_t blue) {
  // Spreads components 0 to 7 over 31 to 255. Grey (5,5,5) becomes 191 three times, which lies
  // nearer to 170 than to 255, so the answer is 7. Equal distances go to the lower number.
  const int c[3] = {static_cast<int>(red * 32 + 31), static_cast<int>(green * 32 + 31),
                    static_cast<int>(blue * 32 + 31)};
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < 16; ++i) {
    long d = 0;
    for (int k = 0; k < 3; ++k) d += static_cast<long>(c[k] - kPcPalette[i][k]) * (c[k] - kPcPalette[i][k]);
    if (best_distance < 0 || d < best_distance) best = i, best_distance = d;
  }
  return best;
}

// Starts from sgr0, so the result sets the whole state and does not depend on what was sent
// before. Bright red, (7,0,0), is PC colour 12 and ANSI colour 9; the built-in xterm table sends
// it as 91.
std::string sgr_sequence(const TermCaps& caps, uint32_t word) {
  std::string s = caps.sgr0;
  bool bold = word & kBold;
  int fore = ansi(nearest_pc_colour((word >> 26) & 7, (word >> 23) & 7, (word >> 20) & 7));
  int back = ansi(nearest_pc_colour((word >> 14) & 7, (word >> 11) & 7, (word >> 8) & 7));
  // A colour the word does not give shows as the terminal's own: filled in as bright white it
  // would make every plain cell bold on an 8-colour terminal.
  bool has_fore = word & kForeGiven, has_back = word & kBackGiven;
  // Both setting strings are required; without them, or with fewer than 8 colours, only the
  // attributes are sent.
  bool colour = caps.colours >= 8 && !caps.setaf.empty() && !caps.setab.empty();
  if (colour && caps.colours >= 16) {
    if (bold && has_fore) fore |= 8;
  } else if (colour) {
    // Eight colours have no bright half, so a bright foreground is shown as bold with the base
    // colour, while a bright background falls back to its base colour. This has to be settled
    // before the bold string is added below.
    if (has_fore && (fore & 8)) bold = true;
    fore &= 7;
    back &= 7;
  }
  if (bold) s += caps.bold;
  if (word & kUnderline) s += caps.smul;
  if (word & kReverse) s += caps.rev;
  if (word & kBlink) s += caps.blink;
  if (colour && has_fore) s += caps_param(caps.setaf, fore);
  if (colour && has_back) s += caps_param(caps.setab, back);
  return merge_sgr(s);
}

// Sends nothing. Clearing known_ makes the next paint write every cell in view, and -1 in the
// cursor fields stands for unknown, so the next request for a place or visibility is sent.
void Painter::reset(uint32_t lines, uint32_t columns) {
  lines_ = term_lines_ = lines;
  columns_ = term_columns_ = columns;
  size_t n = size_t{lines} * columns;
  want_chars_.assign(n, ' ');
  want_attrs_.assign(n, 0);
  shown_chars_.assign(n, ' ');
  shown_attrs_.assign(n, 0);
  known_.assign(n, 0);
  row_ = column_ = -1;
  sgr_known_ = false;
  acs_ = false;
  cursor_visible_ = -1;
}

void Painter::invalidate(std::string& out) {
  std::fill(known_.begin(), known_.end(), 0);
  // Attributes are reset before clearing because some terminals erase with the current background
  // colour.
  out += caps_->sgr0;
  out += caps_->clear;
  row_ = column_ = -1;
  sgr_known_ = false;
  acs_ = false;
  cursor_visible_ = -1;
}

// Only the terminal's size changes; the wanted cells keep their own lines and columns. With 25
// lines on a 24-line terminal the last line stays stored and is painted once there is room again.
void Painter::resize(uint32_t term_lines, uint32_t term_columns, std::string& out) {
  term_lines_ = term_lines;
  term_columns_ = term_columns;
  invalidate(out);
}

void Painter::set(int32_t first, int32_t count, const uint8_t* characters, const uint32_t* attributes) {
  if (first < 0 || count <= 0 || !characters || !attributes) return;
  size_t end = std::min(want_chars_.size(), static_cast<size_t>(first) + static_cast<size_t>(count));
  // Both arrays are indexed by the cell's place on the whole screen, not from first, so callers
  // pass full-screen arrays. Cells past the end are cut off, and nothing reaches the terminal
  // until paint.
  for (size_t n = static_cast<size_t>(first); n < end; ++n) {
    want_chars_[n] = characters[n];
    want_attrs_[n] = attributes[n];
  }
}

void Painter::move(uint32_t row, uint32_t column, std::string& out) {
  // Writing a cell moves the terminal's cursor on by itself, so neighbouring changed cells need no
  // addressing. Rows and columns count from 0; the built-in cup string adds the 1.
  if (row_ == row && column_ == column) return;
  out += caps_param(caps_->cup, static_cast<int>(row), static_cast<int>(column));
  row_ = row;
  column_ = column;
}

void Painter::put(uint8_t byte, std::string& out) {
  char text[4];
  if (utf8_) {
    out.append(text, utf8_put(byte == 0 ? ' ' : cp437_unicode(byte), text));
    return;
  }
  // The '?' remains for bytes the terminal cannot draw: those with no letter, or whose letter acsc
  // does not list.
  char shown = '?';
  bool alternate = false;
  if (byte == 0) {
    shown = ' ';
  } else if (byte >= 0x20 && byte < 0x7F) {
    shown = static_cast<char>(byte);
  } else if (char letter = acs_letter(byte); letter && !caps_->smacs.empty()) {
    // acsc lists pairs: the VT100 letter, then what this terminal sends for it.
    for (size_t i = 0; i + 1 < caps_->acsc.size(); i += 2)
      if (caps_->acsc[i] == letter) shown = caps_->acsc[i + 1], alternate = true;
  }
  // The character set is switched only on a change, so a run of box characters shares one smacs.
  if (alternate != acs_) {
    out += alternate ? caps_->smacs : caps_->rmacs;
    acs_ = alternate;
  }
  out += shown;
}

void Painter::paint(std::string& out) {
  uint32_t rows = std::min(lines_, term_lines_), cols = std::min(columns_, term_columns_);
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < cols; ++c) {
      // The index uses the stored width even when the terminal is narrower and cols is smaller.
      size_t n = size_t{r} * columns_ + c;
      if (known_[n] && want_chars_[n] == shown_chars_[n] && want_attrs_[n] == shown_attrs_[n]) continue;
      move(r, c, out);
      uint32_t word = want_attrs_[n];
      if (!sgr_known_ || word != sgr_word_) {
        std::string sgr = sgr_sequence(*caps_, word);
        out += sgr;
        // An entry's sgr0 may select the normal character set as well.
        if (sgr.find("\033(B") != std::string::npos || sgr.find('\017') != std::string::npos) acs_ = false;
        sgr_known_ = true;
        sgr_word_ = word;
      }
      put(want_chars_[n], out);
      shown_chars_[n] = want_chars_[n];
      shown_attrs_[n] = want_attrs_[n];
      known_[n] = 1;
      // Past the last column the cursor's place depends on the entry's margins: ask it again.
      if (++column_ >= term_columns_) row_ = column_ = -1;
    }
  }
  // Leaves the normal character set selected, or text written after this would come out as line
  // drawing.
  if (acs_) {
    out += caps_->rmacs;
    acs_ = false;
  }
}

// Call it after paint, which leaves the cursor behind the last cell it wrote. A place outside the
// visible area is pulled to its edge; for a hidden cursor no place is sent.
void Painter::place_cursor(int32_t row, int32_t column, bool visible, std::string& out) {
  if (visible && term_lines_ > 0 && term_columns_ > 0) {
    uint32_t r = row < 0 ? 0 : std::min(static_cast<uint32_t>(row), std::min(lines_, term_lines_) - 1);
    uint32_t c = column < 0 ? 0 : std::min(static_cast<uint32_t>(column), std::min(columns_, term_columns_) - 1);
    move(r, c, out);
  }
  if (cursor_visible_ != (visible ? 1 : 0)) {
    out += visible ? caps_->cnorm : caps_->civis;
    cursor_visible_ = visible ? 1 : 0;
  }
}

void Painter::shift(int32_t top, int32_t bottom, int32_t count, bool up) {
  const size_t w = columns_;
  const int32_t height = bottom - top + 1;
  for (int32_t k = 0; k < height; ++k) {
    int32_t line = up ? top + k : bottom - k;  // walk away from the lines being overwritten
    int32_t from = up ? line + count : line - count;
    bool inside = from >= top && from <= bottom;
    for (size_t x = 0; x < w; ++x) {
      size_t to = static_cast<size_t>(line) * w + x;
      size_t src = inside ? static_cast<size_t>(from) * w + x : 0;
      want_chars_[to] = inside ? want_chars_[src] : ' ';
      want_attrs_[to] = inside ? want_attrs_[src] : 0;
      shown_chars_[to] = inside ? shown_chars_[src] : ' ';
      shown_attrs_[to] = inside ? shown_attrs_[src] : 0;
      known_[to] = inside ? known_[src] : 0;
    }
  }
}

// Sends nothing, so the shown cells stay true only if the terminal's own lines have moved the same
// way.
void Painter::scroll_shadow(int32_t top, int32_t bottom, int32_t count, bool up) {
  if (top < 0 || bottom < top || static_cast<uint32_t>(bottom) >= lines_ || count <= 0) return;
  shift(top, bottom, std::min(count, bottom - top + 1), up);
}

// False means that nothing was sent and no cell moved, so the caller can still repaint instead.
bool Painter::scroll(int32_t top, int32_t bottom, int32_t count, bool up, std::string& out) {
  if (top < 0 || bottom < top || static_cast<uint32_t>(bottom) >= lines_ || count <= 0) return false;
  if (caps_->csr.empty() || (!up && caps_->ri.empty())) return false;
  if (static_cast<uint32_t>(bottom) >= term_lines_ || term_columns_ < columns_) return false;
  count = std::min(count, bottom - top + 1);
  // New lines take the current background: scroll with the attributes reset.
  out += caps_->sgr0;
  sgr_known_ = false;
  acs_ = false;
  out += caps_param(caps_->csr, top, bottom);
  row_ = column_ = -1;
  // A line feed scrolls only from the region's bottom line and a reverse index only from its top
  // line.
  move(static_cast<uint32_t>(up ? bottom : top), 0, out);
  const std::string& step = up ? (caps_->ind.empty() ? std::string("\n") : caps_->ind) : caps_->ri;
  for (int32_t i = 0; i < count; ++i) out += step;
  // Gives the region back to the whole terminal, so that later output is not confined to these
  // lines.
  out += caps_param(caps_->csr, 0, static_cast<int>(term_lines_) - 1);
  // Setting the region homes the cursor on some terminals and not on others.
  row_ = column_ = -1;
  shift(top, bottom, count, up);
  return true;
}

// Answers the wanted cell, whether or not it has been painted yet. Places off the screen read as a
// space with attribute 0, and either pointer may be null.
void Painter::cell(int64_t n, uint8_t* character, uint32_t* attribute) const {
  bool on = n >= 0 && static_cast<uint64_t>(n) < want_chars_.size();
  if (character) *character = on ? want_chars_[static_cast<size_t>(n)] : ' ';
  if (attribute) *attribute = on ? want_attrs_[static_cast<size_t>(n)] : 0;
}

}  // namespace conm
