// The printer application's test label: the printer's name and its
// settings as text, a millimetre ruler along the top and left edges, and a
// darkness ramp, drawn at the printer's resolution as 8-bit gray lines (0 is
// black, 255 white) that the label writer can take one at a time. Every
// pixel is pure black or pure white (the ramp is dithered here), so the
// label prints the same whether its lines are thresholded or dithered.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// What the label shows and the resolution it is drawn at.
struct TestLabel {
  std::string name;       // the printer's name, UTF-8 (letters outside ASCII show as '?')
  double widthMm = 60;    // label width
  double heightMm = 40;   // label length
  int darkness = 7;       // DENSITY 1..15
  int speed = 4;          // inches a second
  int dpi = 203;          // 203 or 300
};

// A rectangle of the label in dots, its corner at (x, y).
struct LabelRect {
  std::size_t x = 0, y = 0, width = 0, height = 0;
};

// One line of text: its characters, where its top-left corner sits, and its scale.
struct LabelText {
  std::string text;
  std::size_t x = 0, y = 0, scale = 1;
};

// Where everything on the label goes, in dots.
struct TestLabelLayout {
  int dpi = 0;                             // resolution drawn at
  std::size_t width = 0, height = 0;       // the whole label
  std::size_t tickWidth = 1;               // thickness of a ruler tick
  std::size_t tickMm = 0, tick5Mm = 0, tick10Mm = 0;  // tick lengths: every mm, 5 mm, 10 mm
  std::size_t rulerDepth = 0;              // ticks and their numbers lie within this of the edges
  std::vector<LabelText> rulerNumbers;     // "10", "20", ... beside the 10 mm ticks
  LabelRect text;                          // bounds of the text lines
  std::vector<LabelText> lines;            // name, size, darkness, speed, resolution
  LabelRect ramp;                          // the ramp with its frame; empty when it does not fit
  std::size_t rampBands = 0;               // bands from white (first) to black (last)
  std::size_t rampFrame = 0;               // thickness of the frame around the bands
};

// Dots for a length in millimetres at dpi: round(mm * dpi / 25.4).
std::size_t MmToDots(double mm, int dpi);

// Lays out label. False when its size or resolution is out of range (sides
// of 5 to 2000 mm, 100 to 1200 dpi).
bool LayOutTestLabel(const TestLabel& label, TestLabelLayout& layout);

// Draws line row (< layout.height) of the label into out, layout.width bytes.
void DrawTestLabelLine(const TestLabelLayout& layout, std::size_t row, unsigned char* out);

// Lays out label and draws its line row into out (width dots of it). False,
// with out untouched, when the label cannot be laid out or row is past its
// end. Lays the label out on every call: a caller drawing every line of a
// long label lays it out once and calls DrawTestLabelLine.
bool TestLabelLine(const TestLabel& label, std::size_t row, unsigned char* out);
