// A small bitmap font for text drawn into label pictures: 5 x 8 glyphs
// (capitals and digits 7 rows high, one row below the baseline for
// descenders) for printable ASCII, drawn at a whole-number scale.
#pragma once

#include <cstddef>
#include <string_view>

// Glyph size and the advance from one character to the next, unscaled.
inline constexpr std::size_t kGlyphWidth = 5;
inline constexpr std::size_t kGlyphHeight = 8;
inline constexpr std::size_t kGlyphAdvance = 6;

// The 5 bits of glyph row (< kGlyphHeight) of character c, bit 4 the leftmost
// pixel. Characters outside printable ASCII get the glyph of '?'.
unsigned GlyphRow(char c, std::size_t row);

// Width in pixels of text drawn at scale: the advance of every character but
// the last, which takes its glyph width.
std::size_t TextWidth(std::string_view text, std::size_t scale);

// Blackens (0) the pixels of text that fall on line row of a gray line of
// width pixels, the text's top-left corner at (x, y), each glyph pixel a
// scale x scale square. Pixels at or past width are left alone.
void DrawTextRow(std::string_view text, std::size_t x, std::size_t y, std::size_t scale,
                 std::size_t row, unsigned char* line, std::size_t width);
