// Parser of the label command stream (the printer's text commands with
// binary BITMAP data), for previewing what a printer would print. The input
// is untrusted: every size is checked before it is used.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Limits that keep a hostile stream from costing more than a real label.
inline constexpr std::size_t kMaxBitmapBytes = std::size_t{64} << 20;
inline constexpr long kMaxBitmapWidthBytes = 8192;
inline constexpr long kMaxBitmapRows = 1000000;
inline constexpr std::size_t kMaxLineLength = 4096;

// One BITMAP command: where it goes and its rows (a 0 bit is a dot).
struct BitmapCommand {
  long x = 0;
  long y = 0;
  long widthBytes = 0;
  long rows = 0;
  int mode = 1;               // 0 overwrite, 1 OR, 2 XOR
  std::string_view data;      // widthBytes x rows bytes, into the stream
};

// The printer's setup as a label is printed.
struct PrinterSetup {
  bool haveSize = false;
  double widthMm = 0;         // SIZE, converted to millimetres
  double heightMm = 0;
  std::string sizeText;       // SIZE as written, e.g. "102mm,152mm"
  std::string gap;            // GAP's arguments, empty when never given
  std::string speed;
  std::string density;
  long referenceX = 0;
  long referenceY = 0;
  int direction = 0;          // 1: printed rotated by 180 degrees
  int mirror = 0;             // 1: printed mirrored
};

// Whether the BITMAP prints a dot at column (0 to widthBytes * 8 - 1) of row
// (0 to rows - 1): a 0 bit is a dot, the leftmost dot in a byte's high bit.
inline bool IsDot(const BitmapCommand& bitmap, long column, long row)
{
  const auto byte = static_cast<unsigned char>(bitmap.data[row * bitmap.widthBytes + column / 8]);
  return (byte & (0x80 >> (column % 8))) == 0;
}

// One PRINT: the setup and image buffer at that moment.
struct PrintedLabel {
  PrinterSetup setup;
  std::vector<BitmapCommand> bitmaps;   // drawn since the last CLS, in order
  long sets = 1;                        // PRINT m,n: m sets of n copies
  long copies = 1;
  std::vector<std::string> unknown;     // well-formed commands not understood
};

struct StreamError {
  int label = 0;               // the label being built, counted from 1
  std::size_t offset = 0;      // byte offset in the stream
  std::string message;
};

struct ParsedStream {
  std::vector<PrintedLabel> labels;
  std::optional<StreamError> error;  // where parsing stopped, if it did
};

// Parses a whole stream. Labels printed before an error are kept.
ParsedStream ParseLabelStream(std::string_view stream);
