// Writes small PDF files by hand, object by object with an exact
// cross-reference table, for samples, tests and fuzz seeds.
#pragma once

#include <string>
#include <vector>

// One page: its media box in points (1/72 in) and its content stream.
struct PdfPage {
  double width = 288;   // 4 in
  double height = 432;  // 6 in
  std::string content;  // PDF page operators, e.g. "0 g 72 288 144 72 re f"
  int rotate = 0;       // the page's /Rotate, degrees clockwise (0, 90, 180, 270)
};

// The page resources every page has: the standard font Helvetica as /F1
// (not embedded: the reader finds it or a font like it).
inline constexpr const char* kPdfPageResources =
    "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

// The bytes of a PDF 1.4 file holding pages, in order; no pages gives a
// valid document with an empty page tree.
std::string WritePdf(const std::vector<PdfPage>& pages);

// The content operators of a filled rectangle, in points from the page's
// bottom left corner, black.
std::string FilledRectangle(double left, double bottom, double width, double height);
