#include "app/png_document.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Keeps libpng's error message and returns to the reader's jump point.
void OnPngError(png_structp png, png_const_charp message)
{
  auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", message != nullptr ? message : "");
  std::longjmp(reader->jump, 1);
}

// Ignores libpng's warnings: what they report does not stop the picture
// from printing.
void OnPngWarning(png_structp, png_const_charp) {}

// Asks libpng for 8-bit gray composed on white, whatever the file holds.
// Only libpng's C calls here: its errors jump back to the caller.
void SetGrayTransforms(PngReader& reader)
{
  png_structp png = reader.png;
  png_infop info = reader.info;
  const int colorType = png_get_color_type(png, info);
  png_set_expand(png);  // palette to RGB, low bit depths to 8, tRNS to alpha
  png_set_scale_16(png);
  if ((colorType & PNG_COLOR_MASK_COLOR) != 0)
    png_set_rgb_to_gray_fixed(png, PNG_ERROR_ACTION_NONE, -1, -1);
  if ((colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
    png_color_16 white{0, 255, 255, 255, 255};
    png_set_background_fixed(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, PNG_FP_1);
  }
  if (reader.interlaced)
    png_set_interlace_handling(png);
  png_read_update_info(png, info);
}

// Reads the header into reader; false when libpng gives up on the file.
bool ReadPngHeader(PngReader& reader)
{
  if (setjmp(reader.jump) != 0)
    return false;
  png_init_io(reader.png, reader.file);
  // Images of any declared size are read: the caller limits them.
  png_set_user_limits(reader.png, 0x7fffffff, 0x7fffffff);
  png_read_info(reader.png, reader.info);
  reader.width = png_get_image_width(reader.png, reader.info);
  reader.height = png_get_image_height(reader.png, reader.info);
  reader.interlaced = png_get_interlace_type(reader.png, reader.info) != PNG_INTERLACE_NONE;
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(reader.png, reader.info, &x, &y, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
    reader.xppi = x * 0.0254;
    reader.yppi = y * 0.0254;
  }
  SetGrayTransforms(reader);
  reader.rowBytes = png_get_rowbytes(reader.png, reader.info);
  if (png_get_channels(reader.png, reader.info) != 1 || png_get_bit_depth(reader.png, reader.info) != 8 ||
      reader.rowBytes != reader.width)
    png_error(reader.png, "its pixels cannot be turned to 8-bit gray");
  return true;
}

// Reads rows rows of the picture, each into row or, for an interlaced
// picture, into its place in whole; then the file's end. False when libpng
// gives up on the file. Only PODs live here: libpng's errors jump over it.
bool ReadPngRows(PngReader& reader, unsigned char* row, unsigned char* whole, ImageCanvas& canvas)
{
  if (setjmp(reader.jump) != 0)
    return false;
  if (whole != nullptr) {
    const int passes = png_set_interlace_handling(reader.png);
    for (int pass = 0; pass < passes; ++pass)
      for (unsigned y = 0; y < reader.height; ++y)
        png_read_row(reader.png, whole + static_cast<std::size_t>(y) * reader.rowBytes, nullptr);
    png_read_end(reader.png, nullptr);
    for (unsigned y = 0; y < reader.height; ++y)
      DrawImageRow(canvas, whole + static_cast<std::size_t>(y) * reader.rowBytes);
    return true;
  }
  for (unsigned y = 0; y < reader.height; ++y) {
    png_read_row(reader.png, row, nullptr);
    DrawImageRow(canvas, row);
  }
  png_read_end(reader.png, nullptr);
  return true;
}

}  // namespace

void PngReaderCloser::operator()(PngReader* reader) const
{
  if (reader->png != nullptr)
    png_destroy_read_struct(&reader->png, reader->info != nullptr ? &reader->info : nullptr, nullptr);
  if (reader->file != nullptr)
    std::fclose(reader->file);
  delete reader;
}

PngReaderHandle OpenPngDocument(const std::string& path, std::string& why)
{
  PngReaderHandle reader(new (std::nothrow) PngReader);
  if (!reader) {
    why = "Not enough memory for the job.";
    return nullptr;
  }
  reader->file = std::fopen(path.c_str(), "rb");
  if (reader->file == nullptr) {
    why = std::string("Unable to open the PNG document: ") + std::strerror(errno) + ".";
    return nullptr;
  }
  unsigned char signature[8];
  if (std::fread(signature, 1, sizeof signature, reader->file) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    why = "The document is not a readable PNG image: not a PNG file.";
    return nullptr;
  }
  reader->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, reader.get(), OnPngError, OnPngWarning);
  reader->info = reader->png != nullptr ? png_create_info_struct(reader->png) : nullptr;
  if (reader->info == nullptr) {
    why = "Not enough memory for the job.";
    return nullptr;
  }
  png_set_sig_bytes(reader->png, sizeof signature);
  if (!ReadPngHeader(*reader)) {
    why = std::string("The document is not a readable PNG image: ") + reader->message + ".";
    return nullptr;
  }
  return reader;
}

std::size_t PngReadingBytes(const PngReader& reader)
{
  // libpng keeps two rows of the file's own format, up to 8 bytes a pixel.
  const std::size_t own = 3 * (static_cast<std::size_t>(reader.width) * 8 + 1);
  const std::size_t whole = reader.interlaced ? reader.rowBytes * reader.height : reader.rowBytes;
  return own + whole;
}

bool DrawPngDocument(PngReader& reader, ImageCanvas& canvas, std::string& why)
{
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[
      reader.interlaced ? reader.rowBytes * reader.height : reader.rowBytes]);
  if (!buffer) {
    why = "Not enough memory for the job.";
    return false;
  }
  if (reader.interlaced)
    std::memset(buffer.get(), 255, reader.rowBytes * reader.height);
  if (!ReadPngRows(reader, reader.interlaced ? nullptr : buffer.get(),
                   reader.interlaced ? buffer.get() : nullptr, canvas)) {
    why = "The PNG image cannot be read to its end (after row " +
          std::to_string(canvas.rowsRead) + " of " + std::to_string(reader.height) +
          "): " + reader.message + ".";
    return false;
  }
  return true;
}
