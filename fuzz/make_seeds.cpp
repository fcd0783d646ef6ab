// Writes the fuzz targets' seed corpora: small valid rasters in both
// encodings, truncated and odd ones; option strings with PPD texts; label
// command streams. Run once to regenerate fuzz/corpus:
//
//   build/make-fuzz-seeds fuzz/corpus

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/rastergen/raster_writer.h"

namespace {

void Save(const std::string& path, const std::string& data)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

GrayPage Pattern(unsigned bytesPerLine, unsigned height, unsigned copies = 1)
{
  GrayPage page = WhitePage(bytesPerLine, height, copies);
  for (size_t i = 0; i < page.pixels.size(); ++i)
    page.pixels[i] = static_cast<unsigned char>(i % 7 == 0 ? 0 : i % 5 == 0 ? 160 : i % 3 == 0 ? 161 : 255);
  return page;
}

void RasterSeeds(const std::string& dir)
{
  const std::vector<GrayPage> pages = {Pattern(24, 6), Pattern(9, 3, 2)};
  const std::string plain = WriteRaster(pages, CUPS_RASTER_WRITE);
  const std::string packed = WriteRaster(pages, CUPS_RASTER_WRITE_COMPRESSED);
  Save(dir + "/two-pages.ras", plain);
  Save(dir + "/two-pages-compressed.ras", packed);
  Save(dir + "/pwg.ras", WriteRaster({Pattern(16, 4)}, CUPS_RASTER_WRITE_PWG));
  Save(dir + "/cut-in-header.ras", plain.substr(0, 600));
  Save(dir + "/cut-in-line.ras", plain.substr(0, plain.size() - 40));
  Save(dir + "/cut-in-run.ras", packed.substr(0, packed.size() - 9));

  const GrayPage small = Pattern(16, 2);
  cups_page_header2_t zero = GrayHeader(small);
  zero.cupsHeight = 0;
  Save(dir + "/zero-height.ras",
       WriteRawRaster({GrayHeader(small), zero, GrayHeader(small)}, {small.pixels, {}, small.pixels},
                      CUPS_RASTER_WRITE));

  cups_page_header2_t mismatch = GrayHeader(small);
  mismatch.cupsBytesPerLine = 21;
  Save(dir + "/bytes-per-line-mismatch.ras", WriteRawRaster({mismatch}, {small.pixels}, CUPS_RASTER_WRITE));

  GrayPage wide = WhitePage(65536, 1);
  cups_page_header2_t huge = GrayHeader(wide);
  huge.cupsHeight = 65536;
  Save(dir + "/enormous-page.ras", WriteRawRaster({huge}, {wide.pixels}, CUPS_RASTER_WRITE_COMPRESSED));

  cups_page_header2_t copies = GrayHeader(small);
  copies.NumCopies = 0;
  copies.cupsBitsPerColor = 1;
  copies.cupsBitsPerPixel = 1;
  copies.cupsWidth = 128;
  Save(dir + "/one-bit-no-copies.ras", WriteRawRaster({copies}, {small.pixels}, CUPS_RASTER_WRITE));

  // Pages of kinds the filter refuses, each after a good page; 48 bytes a
  // line are whole pixels at every depth below.
  const GrayPage line48 = Pattern(48, 2);
  for (const RefusedPageKind& kind : kRefusedPageKinds)
    Save(dir + "/unsupported-" + kind.name + ".ras",
         WriteRawRaster({GrayHeader(line48), RefusedHeader(line48, kind)},
                        {line48.pixels, line48.pixels}, CUPS_RASTER_WRITE));
}

const char kPpd[] =
    "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
    "*LanguageEncoding: ISOLatin1\n*PCFileName: \"KQ212.PPD\"\n*Manufacturer: \"KQ\"\n*Product: \"(KQ212)\"\n"
    "*ModelName: \"KQ212\"\n*ShortNickName: \"KQ212\"\n*NickName: \"KQ212\"\n*cupsModelNumber: 212\n"
    "*OpenUI *PageSize: PickOne\n*DefaultPageSize: w216h144\n*PageSize w216h144: \"\"\n*CloseUI: *PageSize\n"
    "*DefaultDarkness: 12\n*DefaultPrintSpeed: 45\n*DefaultHorizontal: -16\n*DefaultVertical: 8\n"
    "*DefaultMediaTracking: 2\n";

void SettingsSeeds(const std::string& dir)
{
  const std::string ppd(kPpd);
  Save(dir + "/named-size-with-ppd", std::string("PageSize=w288h432 Darkness=3") + '\0' + ppd);
  Save(dir + "/custom-units", "PageSize=Custom.4x6in PrintSpeed=45 MediaTracking=2 Horizontal=-16 Vertical=8");
  Save(dir + "/custom-cm-quoted", "PageSize='Custom.10x15cm' Horizontal=\"-8\" Vertical={a b}");
  Save(dir + "/case-and-wrap", "darkness=3 Darkness=65535 noPrintSpeed PageSize=Custom.100000x100000");
  Save(dir + "/ppd-only", std::string() + '\0' + ppd);
  Save(dir + "/ppd-custom-default",
       std::string("PageSize=MyCustom") + '\0' + "*PPD-Adobe: \"4.3\"\n*DefaultPageSize: Custom.288x432\n");
  Save(dir + "/not-a-ppd", std::string("Darkness=high") + '\0' + "hello\n");
}

void PreviewSeeds(const std::string& dir)
{
  const std::string setup =
      "SIZE 60mm,40mm\r\nGAP 0.120,0.000\r\nSPEED 4\r\nDENSITY 7\r\nDIRECTION 0,0\r\nREFERENCE 0,0\r\n"
      "OFFSET 0.000\r\nSHIFT 0\r\nSET PEEL OFF\r\nSET CUTTER OFF\r\nSET PARTIAL_CUTTER OFF\r\nSET TEAR ON\r\nCLS\r\n";
  const std::string bitmap = std::string("BITMAP 0,0,2,2,1,") + "\x0F\x5F\xFF\xFF" + "\r\nPRINT 1,1\r\n";
  Save(dir + "/filter-block", setup + bitmap);
  Save(dir + "/two-blocks-negative",
       setup + "BITMAP -5,-3,1,1,1,\x7F\r\nPRINT 1,0\r\n" + setup + bitmap);
  Save(dir + "/hand-made", std::string("SIZE 1,0.5\nREFERENCE 10,5\nDIRECTION 1,1\nCODEPAGE 850\nCLS\n") +
                               "BITMAP 0,0,1,2,0,\x0F\xFF\nBITMAP 2,0,1,1,2," + std::string(1, '\0') +
                               "\nPRINT 2,3\n");
  Save(dir + "/truncated-bitmap", setup + "BITMAP 0,0,4,4,1,\xFF\xFF");
}

// Seeds of the driver's page logic: a control byte (bit 0 dithering, bit 2
// a raw header, bits 4-7 copies - 1) before a raster stream or a raw header
// and its lines.
void AppDriverSeeds(const std::string& dir)
{
  const std::vector<GrayPage> pages = {Pattern(24, 6), Pattern(9, 3, 2)};
  const std::string pwg = WriteRaster({Pattern(16, 4)}, CUPS_RASTER_WRITE_PWG);
  const std::string two = WriteRaster(pages, CUPS_RASTER_WRITE_COMPRESSED);
  Save(dir + "/pwg-threshold", std::string(1, '\x00') + pwg);
  Save(dir + "/pwg-dither-three-copies", std::string(1, '\x21') + pwg);
  Save(dir + "/two-pages-dither", std::string(1, '\x01') + two);
  Save(dir + "/cut-in-line", std::string(1, '\x00') + two.substr(0, two.size() - 9));

  const GrayPage small = Pattern(16, 4);
  cups_page_header2_t header = GrayHeader(small);
  const std::string raw(reinterpret_cast<const char*>(&header), sizeof header);
  const std::string lines(small.pixels.begin(), small.pixels.end());
  Save(dir + "/raw-header", std::string(1, '\x04') + raw + lines);
  Save(dir + "/raw-header-dither-short", std::string(1, '\x05') + raw + lines.substr(0, 20));
  cups_page_header2_t black = header;
  black.cupsColorSpace = CUPS_CSPACE_K;
  Save(dir + "/raw-header-black", std::string(1, '\x15') +
                                      std::string(reinterpret_cast<const char*>(&black), sizeof black) +
                                      lines);
  cups_page_header2_t huge = header;
  huge.cupsWidth = huge.cupsBytesPerLine = 65536;
  huge.cupsHeight = 65536;
  Save(dir + "/raw-header-huge", std::string(1, '\x04') +
                                     std::string(reinterpret_cast<const char*>(&huge), sizeof huge));
}

}  // namespace

int main(int argc, char* argv[])
{
  if (argc != 2) {
    std::fputs("usage: make-fuzz-seeds CORPUS_DIR\n", stderr);
    return 2;
  }
  const std::string root = argv[1];
  RasterSeeds(root + "/raster");
  SettingsSeeds(root + "/settings");
  PreviewSeeds(root + "/preview");
  AppDriverSeeds(root + "/app_driver");
  return 0;
}
