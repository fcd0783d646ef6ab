// Writes the fuzz targets' seed corpora: small valid rasters in both
// encodings, truncated and odd ones; option strings with PPD texts; label
// command streams; PNG and JPEG pictures; PDF documents. Run once to
// regenerate fuzz/corpus:
//
//   build/make-fuzz-seeds fuzz/corpus

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <csetjmp>

#include <jpeglib.h>
#include <png.h>

#include "tools/pdfgen/pdf_writer.h"
#include "tools/rastergen/raster_writer.h"

namespace {

// The binary mode keeps CR LF pairs and NUL bytes as they stand in data. An ofstream creates the
// file but no directory, so the corpus directories must exist before the run. An existing seed of
// the same name is replaced.
void Save(const std::string& path, const std::string& data)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The index i runs on through the whole page and does not start again at each line, so
// neighbouring lines differ unless a line is a multiple of 105 bytes.
GrayPage Pattern(unsigned bytesPerLine, unsigned height, unsigned copies = 1)
{
  GrayPage page = WhitePage(bytesPerLine, height, copies);
  // The tests are taken in order, 7 before 5 before 3: i = 3 gives 161, i = 5 gives 160, i = 15
  // gives 160 although 3 divides it too, i = 35 gives 0, and i = 1 stays 255.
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
  // 600 bytes are fewer than one cups_page_header2_t, so reading stops before the first page is
  // known.
  Save(dir + "/cut-in-header.ras", plain.substr(0, 600));
  Save(dir + "/cut-in-line.ras", plain.substr(0, plain.size() - 40));
  Save(dir + "/cut-in-run.ras", packed.substr(0, packed.size() - 9));

  const GrayPage small = Pattern(16, 2);
  // The page without lines stands between two good ones and brings no pixels, so the third header
  // follows directly on the second.
  cups_page_header2_t zero = GrayHeader(small);
  zero.cupsHeight = 0;
  Save(dir + "/zero-height.ras",
       WriteRawRaster({GrayHeader(small), zero, GrayHeader(small)}, {small.pixels, {}, small.pixels},
                      CUPS_RASTER_WRITE));

  // The line length alone is changed: the header now claims 21 x 2 = 42 bytes of pixels, where the
  // page holds 16 x 2 = 32.
  cups_page_header2_t mismatch = GrayHeader(small);
  mismatch.cupsBytesPerLine = 21;
  Save(dir + "/bytes-per-line-mismatch.ras", WriteRawRaster({mismatch}, {small.pixels}, CUPS_RASTER_WRITE));

  // The header claims 65536 lines of 65536 bytes, 2^32 bytes in all, a product that becomes 0 in
  // 32-bit arithmetic. One line of pixels is supplied, which keeps the seed small.
  GrayPage wide = WhitePage(65536, 1);
  cups_page_header2_t huge = GrayHeader(wide);
  huge.cupsHeight = 65536;
  Save(dir + "/enormous-page.ras", WriteRawRaster({huge}, {wide.pixels}, CUPS_RASTER_WRITE_COMPRESSED));

  // At one bit a pixel, 128 pixels fill the same 16 bytes a line as before, so the line length
  // still agrees with the width and the depth and the zero copy count are what is odd.
  cups_page_header2_t copies = GrayHeader(small);
  copies.NumCopies = 0;
  copies.cupsBitsPerColor = 1;
  copies.cupsBitsPerPixel = 1;
  copies.cupsWidth = 128;
  Save(dir + "/one-bit-no-copies.ras", WriteRawRaster({copies}, {small.pixels}, CUPS_RASTER_WRITE));

  // Pages of kinds the filter refuses, each after a good page; 48 bytes a
  // line are whole pixels at every depth below.
  const GrayPage line48 = Pattern(48, 2);
  // A kind added to kRefusedPageKinds gets its seed without a change here. Its name becomes part
  // of the file name, so it must be unique, or one seed overwrites another.
  for (const RefusedPageKind& kind : kRefusedPageKinds)
    Save(dir + "/unsupported-" + kind.name + ".ras",
         WriteRawRaster({GrayHeader(line48), RefusedHeader(line48, kind)},
                        {line48.pixels, line48.pixels}, CUPS_RASTER_WRITE));
}

// The values differ from those in the option strings below (darkness 12 against 3, w216h144
// against w288h432), so a result shows which source it came from.
const char kPpd[] =
    "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
    "*LanguageEncoding: ISOLatin1\n*PCFileName: \"KQ212.PPD\"\n*Manufacturer: \"KQ\"\n*Product: \"(KQ212)\"\n"
    "*ModelName: \"KQ212\"\n*ShortNickName: \"KQ212\"\n*NickName: \"KQ212\"\n*cupsModelNumber: 212\n"
    "*OpenUI *PageSize: PickOne\n*DefaultPageSize: w216h144\n*PageSize w216h144: \"\"\n*CloseUI: *PageSize\n"
    "*DefaultDarkness: 12\n*DefaultPrintSpeed: 45\n*DefaultHorizontal: -16\n*DefaultVertical: 8\n"
    "*DefaultMediaTracking: 2\n";

// A settings seed is an option string, then, where there is a PPD, a NUL byte and the PPD's text.
void SettingsSeeds(const std::string& dir)
{
  const std::string ppd(kPpd);
  // The NUL is added as a char of its own: inside a literal it would end the string there, and the
  // PPD would be lost.
  Save(dir + "/named-size-with-ppd", std::string("PageSize=w288h432 Darkness=3") + '\0' + ppd);
  Save(dir + "/custom-units", "PageSize=Custom.4x6in PrintSpeed=45 MediaTracking=2 Horizontal=-16 Vertical=8");
  Save(dir + "/custom-cm-quoted", "PageSize='Custom.10x15cm' Horizontal=\"-8\" Vertical={a b}");
  Save(dir + "/case-and-wrap", "darkness=3 Darkness=65535 noPrintSpeed PageSize=Custom.100000x100000");
  // The options are empty, so the file begins with the NUL.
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
  // Two bytes a row by two rows make the four data bytes. The CR LF after them belongs to the next
  // command; a change of size must change the data with it.
  const std::string bitmap = std::string("BITMAP 0,0,2,2,1,") + "\x0F\x5F\xFF\xFF" + "\r\nPRINT 1,1\r\n";
  Save(dir + "/filter-block", setup + bitmap);
  Save(dir + "/two-blocks-negative",
       setup + "BITMAP -5,-3,1,1,1,\x7F\r\nPRINT 1,0\r\n" + setup + bitmap);
  // Lines end in LF alone here. The second bitmap's one byte is a NUL, built with std::string(1,
  // '\0') because a literal would stop at it.
  Save(dir + "/hand-made", std::string("SIZE 1,0.5\nREFERENCE 10,5\nDIRECTION 1,1\nCODEPAGE 850\nCLS\n") +
                               "BITMAP 0,0,1,2,0,\x0F\xFF\nBITMAP 2,0,1,1,2," + std::string(1, '\0') +
                               "\nPRINT 2,3\n");
  // The command announces 4 x 4 = 16 bytes, and the stream ends after two.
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
  // std::string(1, c) puts in the control byte even when it is NUL, where a literal "\x00" would
  // add nothing.
  Save(dir + "/pwg-threshold", std::string(1, '\x00') + pwg);
  // 0x21 has bit 0 set for dithering and 2 in its high four bits, hence 2 + 1 = 3 copies.
  Save(dir + "/pwg-dither-three-copies", std::string(1, '\x21') + pwg);
  Save(dir + "/two-pages-dither", std::string(1, '\x01') + two);
  Save(dir + "/cut-in-line", std::string(1, '\x00') + two.substr(0, two.size() - 9));

  const GrayPage small = Pattern(16, 4);
  cups_page_header2_t header = GrayHeader(small);
  // These are the struct's bytes as they lie in memory, which the fuzz target copies back the same
  // way. The seeds therefore fit the cups_page_header2_t layout and byte order of the machine that
  // made them.
  const std::string raw(reinterpret_cast<const char*>(&header), sizeof header);
  const std::string lines(small.pixels.begin(), small.pixels.end());
  Save(dir + "/raw-header", std::string(1, '\x04') + raw + lines);
  // 20 bytes are one whole line of 16 and 4 left over, so the page ends short of its four lines.
  Save(dir + "/raw-header-dither-short", std::string(1, '\x05') + raw + lines.substr(0, 20));
  cups_page_header2_t black = header;
  black.cupsColorSpace = CUPS_CSPACE_K;
  Save(dir + "/raw-header-black", std::string(1, '\x15') +
                                      std::string(reinterpret_cast<const char*>(&black), sizeof black) +
                                      lines);
  // No lines follow this header: its claim of 65536 x 65536 pixels is the whole test.
  cups_page_header2_t huge = header;
  huge.cupsWidth = huge.cupsBytesPerLine = 65536;
  huge.cupsHeight = 65536;
  Save(dir + "/raw-header-huge", std::string(1, '\x04') +
                                     std::string(reinterpret_cast<const char*>(&huge), sizeof huge));
}

// PDF documents after the control byte (bit 0 dithering, bits 1-2 the
// scaling, bits 4-7 copies - 1): pages of every shape and turn, gray,
// strokes, no pages, a page too large, and files cut short.
void PdfSeeds(const std::string& dir)
{
  PdfPage block;
  block.content = FilledRectangle(72, 288, 144, 72);
  PdfPage landscape{432, 288, FilledRectangle(0, 216, 72, 72) + "0 G 2 w 10 10 m 400 250 l S\n"};
  PdfPage turned = block;
  turned.rotate = 90;
  const PdfPage gray{72, 72, "0.5 g 0 0 72 72 re f 0.2 g 10 10 20 20 re f"};
  const PdfPage huge{14400, 14400, FilledRectangle(3600, 3600, 7200, 7200)};
  const PdfPage tooLarge{20000, 20000, FilledRectangle(0, 0, 72, 72)};
  const std::string two = WritePdf({block, landscape});
  Save(dir + "/block", std::string(1, '\x00') + WritePdf({block}));
  // 0x12 is scaling 1 with two copies; 0x04 and 0x06 below are scalings 2 and 3 with one copy.
  Save(dir + "/block-fill-copies", std::string(1, '\x12') + WritePdf({block}));
  Save(dir + "/two-pages-none", std::string(1, '\x04') + two);
  Save(dir + "/rotated-fit-if-larger", std::string(1, '\x06') + WritePdf({turned}));
  Save(dir + "/gray-dither", std::string(1, '\x01') + WritePdf({gray}));
  Save(dir + "/huge-page", std::string(1, '\x00') + WritePdf({huge}));
  // The good page comes first, so the refusal falls in the middle of a document.
  Save(dir + "/too-large-second", std::string(1, '\x00') + WritePdf({block, tooLarge}));
  Save(dir + "/no-pages", std::string(1, '\x00') + WritePdf({}));
  // The first "xref" is the table's own keyword, since "startxref" comes after the table; 30 bytes
  // more end the file soon after the table begins.
  Save(dir + "/cut-in-xref", std::string(1, '\x00') + two.substr(0, two.find("xref") + 30));
  Save(dir + "/no-startxref", std::string(1, '\x00') + two.substr(0, two.find("startxref")));
}

// Appends libpng's output to a string.
void AppendPng(png_structp png, png_bytep data, png_size_t length)
{
  // The io pointer is whatever png_set_write_fn was given, so it must be a std::string.
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// A width x height PNG of libpng's colorType at 8 bits, its samples a
// pattern; interlaced when asked.
std::string PatternPng(unsigned width, unsigned height, int colorType, bool interlaced)
{
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler given, a libpng error after this point jumps back here, and the picture
  // comes out as an empty string.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return "";
  }
  png_set_write_fn(png, &out, AppendPng, nullptr);
  png_set_IHDR(png, info, width, height, 8, colorType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<unsigned char> row(rowBytes);
  // This gives 7 passes for Adam7 and 1 otherwise. libpng wants every full row in each pass and
  // picks out the pixels it needs, so the row pattern must not depend on pass.
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass)
    for (unsigned y = 0; y < height; ++y) {
      for (std::size_t i = 0; i < rowBytes; ++i)
        row[i] = static_cast<unsigned char>((i * 37 + y * 11) % 256);
      png_write_row(png, row.data());
    }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A width x height JPEG of components (1 gray, 3 YCbCr, 4 Adobe CMYK), its
// samples a pattern; progressive when asked.
std::string PatternJpeg(unsigned width, unsigned height, int components, bool progressive)
{
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  // The error manager must be in place before jpeg_create_compress, which may already report
  // through it. The standard one ends the process on a fatal error, so no failure returns here.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  // Starting from a null buffer, libjpeg allocates and grows the memory itself, and the caller
  // must free it.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  // The defaults are chosen from in_color_space, so that must be set first; the progressive script
  // in turn builds on the defaults.
  jpeg_set_defaults(&info);
  if (progressive)
    jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * components);
  // jpeg_write_scanlines advances next_scanline, which ends the loop; jpeg_finish_compress needs
  // all rows written.
  while (info.next_scanline < info.image_height) {
    for (std::size_t i = 0; i < row.size(); ++i)
      row[i] = static_cast<unsigned char>((i * 37 + info.next_scanline * 11) % 256);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // buffer and size are final once jpeg_finish_compress has run, and they outlive the compressor,
  // so the copy is made here.
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

// Seeds of the picture readers: a control byte (bit 0 JPEG, bits 1-2 the
// scaling, bits 3-7 the label's size) before a PNG or JPEG file.
void AppImageSeeds(const std::string& dir)
{
  const std::string gray = PatternPng(40, 30, PNG_COLOR_TYPE_GRAY, false);
  Save(dir + "/png-gray-fit", std::string(1, '\x00') + gray);
  // 0x2a is 00101010 in bits: PNG, scaling 1 (fill), and 1 in both size fields, for a label of 64
  // x 64 dots.
  Save(dir + "/png-rgba-fill", std::string(1, '\x2a') + PatternPng(20, 50, PNG_COLOR_TYPE_RGB_ALPHA, false));
  Save(dir + "/png-interlaced-none", std::string(1, '\x44') + PatternPng(33, 17, PNG_COLOR_TYPE_GRAY_ALPHA, true));
  Save(dir + "/png-cut", std::string(1, '\x06') + gray.substr(0, gray.size() / 2));
  const std::string jpeg = PatternJpeg(64, 48, 3, false);
  Save(dir + "/jpeg-color-fit", std::string(1, '\x01') + jpeg);
  // 0x63 is 01100011 in bits: JPEG, scaling 1 (fill), width field 0 for 32 dots and length field 3
  // for 128.
  Save(dir + "/jpeg-gray-progressive-fill", std::string(1, '\x63') + PatternJpeg(100, 30, 1, true));
  Save(dir + "/jpeg-cmyk-none", std::string(1, '\x15') + PatternJpeg(24, 24, 4, false));
  Save(dir + "/jpeg-cut", std::string(1, '\x07') + jpeg.substr(0, jpeg.size() / 2));
}

}  // namespace

// The six subdirectories named below must already exist under CORPUS_DIR. Seeds are rewritten in
// place, and files of other names stay.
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
  AppImageSeeds(root + "/app_image");
  PdfSeeds(root + "/pdf");
  return 0;
}
