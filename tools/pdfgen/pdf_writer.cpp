/*
 * Builds a PDF in memory: the objects are first collected as text, then appended in order while
 * their byte offsets are noted, and those offsets become the cross-reference table. An object's
 * number follows from its position in the list, so references can be written before their targets
 * exist.
 */
#include "tools/pdfgen/pdf_writer.h"

#include <cstdio>

namespace {

// A number as PDF writes it: at most three decimals, no exponent.
std::string Number(double value)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string out = text;
  // The decimal point stops the loop, so zeros of the whole part survive: 100.000 becomes 100, and
  // 1.500 becomes 1.5.
  while (out.back() == '0')
    out.pop_back();
  if (out.back() == '.')
    out.pop_back();
  return out;
}

}  // namespace

std::string FilledRectangle(double left, double bottom, double width, double height)
{
  return "0 g " + Number(left) + " " + Number(bottom) + " " + Number(width) + " " +
         Number(height) + " re f\n";
}

std::string WritePdf(const std::vector<PdfPage>& pages)
{
  // Objects: 1 catalog, 2 page tree, then a page and its content per page.
  std::vector<std::string> objects;
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0)
      kids += ' ';
    // Page i is object 3 + 2i and its content 4 + 2i, so the second page is 5 with content 6. The
    // push order below must match.
    kids += std::to_string(3 + 2 * i);
    kids += " 0 R";
  }
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) +
                    " >>");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const PdfPage& page = pages[i];
    std::string dictionary = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Number(page.width) +
                             " " + Number(page.height) + "] /Resources " + kPdfPageResources + " /Contents " +
                             std::to_string(4 + 2 * i) + " 0 R";
    if (page.rotate != 0)
      dictionary += " /Rotate " + std::to_string(page.rotate);
    objects.push_back(dictionary + " >>");
    // Length counts the content alone, without the line end before endstream.
    objects.push_back("<< /Length " + std::to_string(page.content.size()) + " >>\nstream\n" +
                      page.content + "\nendstream");
  }

  std::string out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // Object 0, the head of the free list, takes the first entry, hence the + 1.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char entry[24];
    // Readers find entries by position, so each is exactly 20 bytes, the blank before the line end
    // included.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}
