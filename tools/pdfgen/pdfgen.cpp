// pdfgen: writes the sample label PDF, a 4 x 6 in page drawn with PDF's own
// operators (a frame, bars, a block), written by hand with no PDF library.
//
//   pdfgen OUT.pdf

#include <cstdio>
#include <string>

#include "tools/pdfgen/pdf_writer.h"

namespace {

// The sample label's page: a frame 0.1 in inside the edge, a block 1 in
// from the left and the top, a line of text under it and a row of bars.
PdfPage SampleLabel()
{
  PdfPage page;  // 288 x 432 points
  std::string content;
  content += "0 G 3 w 9 9 270 414 re S\n";
  content += FilledRectangle(72, 288, 144, 72);
  content += "BT /F1 28 Tf 72 240 Td (KQ212 sample) Tj ET\n";
  const int widths[] = {2, 1, 3, 1, 1, 2, 4, 1, 2, 1, 3, 2, 1, 1, 3, 1, 2, 2, 1, 3};
  double x = 36;
  bool bar = true;
  for (const int width : widths) {
    if (bar)
      content += FilledRectangle(x, 120, 3.0 * width, 108);
    x += 3.0 * width;
    bar = !bar;
  }
  page.content = content;
  return page;
}

}  // namespace

// Writes the sample label to the file named by the only argument.
int main(int argc, char* argv[])
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: pdfgen OUT.pdf\n");
    return 2;
  }
  const std::string pdf = WritePdf({SampleLabel()});
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(pdf.data(), 1, pdf.size(), out) == pdf.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
