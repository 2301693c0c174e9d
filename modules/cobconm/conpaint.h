// cobconm's painter: the shadow of what the terminal shows and the composer that brings it to the
// image the run time last showed, sending only the cells that differ (an SGR change only where the
// attribute word differs, a cursor move only where the next cell is not where the cursor is).
//
// Invariants: want holds lines x columns cells as the run time showed them; shown holds what the
// terminal displays, valid only where known is set (a repaint, a resize or a scroll's new lines
// clear it); cells beyond the terminal's own size are kept but never sent. The painter composes
// into the caller's buffer and writes nothing itself. Not thread-safe: its owner's lock guards it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "concaps.h"

namespace conm {

// The escape string that sets the attribute word on the entry: one SGR sequence with the colours
// the word gives (the nearest of the 16 PC colours; with 8 colours a bright foreground is bold, a
// bright background normal; none without setaf; a colour not given stays the terminal's own), plus
// whatever non-SGR bytes the entry's sgr0 carries.
std::string sgr_sequence(const TermCaps& caps, uint32_t word);
// The PC colour (0-15) nearest to a word's 3-bit components.
int nearest_pc_colour(uint32_t red, uint32_t green, uint32_t blue);
// The PC palette: components of colour 0-15 on a 0-255 scale.
extern const uint16_t kPcPalette[16][3];

class Painter {
 public:
  Painter(const TermCaps* caps, bool utf8) : caps_(caps), utf8_(utf8) {}

  // Characters go out as UTF-8 (else ASCII and the alternate character set).
  void set_utf8(bool utf8) { utf8_ = utf8; }
  // A new image of lines x columns, blank, on a terminal of the same size, nothing known shown.
  void reset(uint32_t lines, uint32_t columns);
  // The terminal now has term_lines x term_columns: the screen is cleared and everything repainted
  // within it at the next paint.
  void resize(uint32_t term_lines, uint32_t term_columns, std::string& out);
  // Forgets what the terminal shows (after the alternate screen was left and entered again).
  void invalidate(std::string& out);

  // Copies cells first..first+count-1 of the run time's images into the wanted image.
  void set(int32_t first, int32_t count, const uint8_t* characters, const uint32_t* attributes);
  // Sends every cell that differs from what the terminal shows.
  void paint(std::string& out);
  // Puts the cursor at row, column (each cut to the screen) and shows it, or hides it.
  void place_cursor(int32_t row, int32_t column, bool visible, std::string& out);
  // Scrolls lines top..bottom by count (up, or down) on the terminal with a scroll region, and the
  // shadow with it; false (nothing sent or changed) when the entry cannot.
  bool scroll(int32_t top, int32_t bottom, int32_t count, bool up, std::string& out);
  // The same on the shadow only (a suspended terminal), for the repaint at resume.
  void scroll_shadow(int32_t top, int32_t bottom, int32_t count, bool up);
  // A wanted cell (space and 0 beyond the image).
  void cell(int64_t n, uint8_t* character, uint32_t* attribute) const;

  uint32_t lines() const { return lines_; }
  uint32_t columns() const { return columns_; }

 private:
  void move(uint32_t row, uint32_t column, std::string& out);
  void put(uint8_t byte, std::string& out);
  void shift(int32_t top, int32_t bottom, int32_t count, bool up);

  const TermCaps* caps_;
  bool utf8_;
  uint32_t lines_ = 0, columns_ = 0;            // the image
  uint32_t term_lines_ = 0, term_columns_ = 0;  // the terminal
  std::vector<uint8_t> want_chars_, shown_chars_, known_;
  std::vector<uint32_t> want_attrs_, shown_attrs_;
  int64_t row_ = -1, column_ = -1;  // the terminal's cursor, -1 unknown
  bool sgr_known_ = false;
  uint32_t sgr_word_ = 0;
  bool acs_ = false;                // the alternate character set is selected
  int cursor_visible_ = -1;         // -1 unknown
};

}  // namespace conm
