/*
 * Builds the exact bytes a page should produce. PageBlock packs the gray page to one bit per pixel
 * with ExpectedBitmap and hands the result to Block, which puts the command text around it.
 * PatternPage makes repeatable input pages, and MinimalPpd the text of a PPD. No state is kept, so
 * equal arguments give equal bytes.
 */
#include "tests/support/expected_stream.h"

std::string Block(const LabelSetup& s, int bytesPerRow, int rows, int copies, const std::string& bitmap)
{
  std::string b = "SIZE " + std::to_string(s.width) + "mm," + std::to_string(s.height) + "mm\r\n";
  // A value other than 0, 1 or 2 writes no GAP line at all.
  if (s.mediaTracking == 0)
    b += "GAP 0.000,0.000\r\n";
  else if (s.mediaTracking == 1 || s.mediaTracking == 2)
    b += "GAP 0.120,0.000\r\n";
  b += "SPEED " + std::to_string(s.speed) + "\r\nDENSITY " + std::to_string(s.darkness) +
       "\r\nDIRECTION 0,0\r\nREFERENCE 0,0\r\nOFFSET 0.000\r\nSHIFT 0\r\nSET PEEL OFF\r\n"
       "SET CUTTER OFF\r\nSET PARTIAL_CUTTER OFF\r\nSET TEAR ON\r\nCLS\r\n";
  b += "BITMAP " + std::to_string(s.horizontal) + "," + std::to_string(s.vertical) + "," +
       std::to_string(bytesPerRow) + "," + std::to_string(rows) + ",1,";
  return b + bitmap + "\r\nPRINT 1," + std::to_string(copies) + "\r\n";
}

std::string ExpectedBitmap(const GrayPage& page, unsigned rowsRead)
{
  // Rounds up to whole bytes: 812 pixels give 102 bytes, whose last 4 bits no pixel reaches, so
  // they stay 1.
  const unsigned bytesPerRow = (page.bytesPerLine + 7) / 8;
  std::string bitmap(static_cast<size_t>(bytesPerRow) * page.height, '\xFF');
  // Rows from rowsRead on keep the 0xFF fill. rowsRead must not exceed page.height, or the loop
  // leaves both buffers. Pixel x = 10 clears bit 0x80 >> 2 = 0x20 of its row's byte 1.
  for (unsigned y = 0; y < rowsRead; ++y)
    for (unsigned x = 0; x < page.bytesPerLine; ++x)
      if (page.pixels[static_cast<size_t>(y) * page.bytesPerLine + x] <= 160)
        bitmap[y * bytesPerRow + x / 8] &= static_cast<char>(~(0x80 >> (x % 8)));
  return bitmap;
}

std::string PageBlock(const LabelSetup& s, const GrayPage& page)
{
  return Block(s, static_cast<int>((page.bytesPerLine + 7) / 8), static_cast<int>(page.height),
               static_cast<int>(page.copies), ExpectedBitmap(page, page.height));
}

GrayPage PatternPage(unsigned bytesPerLine, unsigned height, unsigned seed)
{
  GrayPage page = WhitePage(bytesPerLine, height);
  unsigned state = seed;
  for (unsigned char& level : page.pixels) {
    state = state * 1103515245u + 12345u;
    const unsigned pick = (state >> 16) % 6;
    // 160 and 161 sit on either side of ExpectedBitmap's threshold, so a comparison that is off by
    // one shows up.
    level = static_cast<unsigned char>(pick == 0 ? 0 : pick == 1 ? 160 : pick == 2 ? 161 : 255);
  }
  return page;
}


std::string MinimalPpd(const std::string& extra)
{
  return "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
         "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n"
         "*PCFileName: \"KQ212.PPD\"\n*Manufacturer: \"Test\"\n*Product: \"(KQ212)\"\n"
         "*ModelName: \"KQ212\"\n*ShortNickName: \"KQ212\"\n*NickName: \"KQ212\"\n" + extra;
}
