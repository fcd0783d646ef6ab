#include "app/jpeg_document.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Keeps libjpeg's message and returns to the reader's jump point.
void OnJpegError(j_common_ptr common)
{
  auto* errors = reinterpret_cast<JpegErrors*>(common->err);
  (*common->err->format_message)(common, errors->message);
  std::longjmp(errors->jump, 1);
}

// Notes the warnings that mean the data ended before the picture did;
// libjpeg pads such a picture with gray and goes on, which must not print.
void OnJpegMessage(j_common_ptr common, int level)
{
  auto* errors = reinterpret_cast<JpegErrors*>(common->err);
  if (level >= 0 || errors->cutShort)
    return;
  const int code = common->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) {
    (*common->err->format_message)(common, errors->message);
    errors->cutShort = true;
  }
}

// Creates the decompressor and reads the header; false when libjpeg gives
// up on the file. Only libjpeg's C calls here: its errors jump back.
bool ReadJpegHeader(JpegReader& reader)
{
  if (setjmp(reader.errors.jump) != 0)
    return false;
  jpeg_create_decompress(&reader.info);
  reader.created = true;
  jpeg_stdio_src(&reader.info, reader.file);
  jpeg_read_header(&reader.info, TRUE);
  return true;
}

// The bytes of the coefficients a progressive (or multi-scan) file holds
// while it decodes: two bytes for each of 64 per block of each component.
std::size_t CoefficientBytes(const jpeg_decompress_struct& info)
{
  if (!info.progressive_mode)
    return 0;
  std::size_t bytes = 0;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    const std::size_t across = (static_cast<std::size_t>(info.image_width) * component.h_samp_factor +
                                info.max_h_samp_factor * DCTSIZE - 1) / (info.max_h_samp_factor * DCTSIZE);
    const std::size_t down = (static_cast<std::size_t>(info.image_height) * component.v_samp_factor +
                              info.max_v_samp_factor * DCTSIZE - 1) / (info.max_v_samp_factor * DCTSIZE);
    // Whole rows of component.v_samp_factor blocks.
    const std::size_t rows = (down + component.v_samp_factor) / component.v_samp_factor * component.v_samp_factor;
    bytes += (across + component.h_samp_factor) * rows * DCTSIZE2 * sizeof(JCOEF);
  }
  return bytes;
}

// Starts the decompressor at denominator denom; false when libjpeg gives
// up on the file.
bool StartJpeg(JpegReader& reader, unsigned denom)
{
  if (setjmp(reader.errors.jump) != 0)
    return false;
  reader.info.scale_num = 1;
  reader.info.scale_denom = denom;
  const bool cmyk = reader.info.jpeg_color_space == JCS_CMYK || reader.info.jpeg_color_space == JCS_YCCK;
  reader.info.out_color_space = cmyk ? JCS_CMYK : JCS_GRAYSCALE;
  reader.info.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&reader.info);
  reader.outputWidth = reader.info.output_width;
  reader.outputHeight = reader.info.output_height;
  return true;
}

// Turns a row of CMYK as Adobe writes it (inverted: 255 is no ink) into gray.
void CmykToGray(const unsigned char* cmyk, unsigned width, unsigned char* gray)
{
  for (unsigned x = 0; x < width; ++x, cmyk += 4) {
    const unsigned k = cmyk[3];
    const unsigned r = cmyk[0] * k, g = cmyk[1] * k, b = cmyk[2] * k;  // 0..255*255
    gray[x] = static_cast<unsigned char>((r * 299 + g * 587 + b * 114) / (1000 * 255));
  }
}

// Reads every scanline into row (gray, or CMYK turned into gray) and onto
// canvas, then the file's end; false when libjpeg gives up on the file or
// its data end early. Only PODs live here: libjpeg's errors jump over it.
bool ReadJpegRows(JpegReader& reader, unsigned char* row, unsigned char* gray, ImageCanvas& canvas)
{
  if (setjmp(reader.errors.jump) != 0)
    return false;
  if (reader.errors.cutShort)
    return false;  // a progressive file is read whole when it starts
  while (reader.info.output_scanline < reader.info.output_height) {
    JSAMPROW rows[1] = {row};
    if (jpeg_read_scanlines(&reader.info, rows, 1) != 1 || reader.errors.cutShort)
      return false;
    if (gray != row)
      CmykToGray(row, reader.info.output_width, gray);
    DrawImageRow(canvas, gray);
  }
  jpeg_finish_decompress(&reader.info);
  return !reader.errors.cutShort;
}

}  // namespace

void JpegReaderCloser::operator()(JpegReader* reader) const
{
  if (reader->created)
    jpeg_destroy_decompress(&reader->info);
  if (reader->file != nullptr)
    std::fclose(reader->file);
  delete reader;
}

JpegReaderHandle OpenJpegDocument(const std::string& path, std::string& why)
{
  JpegReaderHandle reader(new (std::nothrow) JpegReader);
  if (!reader) {
    why = "Not enough memory for the job.";
    return nullptr;
  }
  reader->file = std::fopen(path.c_str(), "rb");
  if (reader->file == nullptr) {
    why = std::string("Unable to open the JPEG document: ") + std::strerror(errno) + ".";
    return nullptr;
  }
  reader->info.err = jpeg_std_error(&reader->errors.manager);
  reader->errors.manager.error_exit = OnJpegError;
  reader->errors.manager.emit_message = OnJpegMessage;
  if (!ReadJpegHeader(*reader) || reader->errors.cutShort) {
    why = std::string("The document is not a readable JPEG image: ") + reader->errors.message + ".";
    return nullptr;
  }
  const jpeg_decompress_struct& info = reader->info;
  reader->width = info.image_width;
  reader->height = info.image_height;
  if (info.saw_JFIF_marker && info.X_density > 0 && info.Y_density > 0 &&
      (info.density_unit == 1 || info.density_unit == 2)) {
    const double perInch = info.density_unit == 1 ? 1.0 : 2.54;
    reader->xppi = info.X_density * perInch;
    reader->yppi = info.Y_density * perInch;
  }
  reader->coefficientBytes = CoefficientBytes(info);
  return reader;
}

bool StartJpegDocument(JpegReader& reader, long width, long height, std::size_t memoryLimit,
                       std::string& why)
{
  // The smallest scaling that keeps at least a pixel for every dot.
  unsigned denom = 8;
  while (denom > 1 && ((reader.width + denom - 1) / denom < static_cast<unsigned long>(width) ||
                       (reader.height + denom - 1) / denom < static_cast<unsigned long>(height)))
    denom /= 2;
  reader.info.mem->max_memory_to_use = static_cast<long>(memoryLimit);
  if (!StartJpeg(reader, denom)) {
    why = std::string("The JPEG image cannot be decoded: ") + reader.errors.message + ".";
    return false;
  }
  return true;
}

std::size_t JpegReadingBytes(const JpegReader& reader)
{
  // libjpeg's own buffers: a few rows of blocks of each component at the
  // output width, and the scanline; the coefficients of a progressive file.
  const std::size_t rowBytes = static_cast<std::size_t>(reader.width) * 4;
  return reader.coefficientBytes + 48 * rowBytes + (std::size_t{1} << 20);
}

bool DrawJpegDocument(JpegReader& reader, ImageCanvas& canvas, std::string& why)
{
  const bool cmyk = reader.info.out_color_space == JCS_CMYK;
  const std::size_t width = reader.info.output_width;
  std::unique_ptr<unsigned char[]> row(new (std::nothrow) unsigned char[width * (cmyk ? 4 : 1)]);
  std::unique_ptr<unsigned char[]> gray(cmyk ? new (std::nothrow) unsigned char[width] : nullptr);
  if (!row || (cmyk && !gray)) {
    why = "Not enough memory for the job.";
    return false;
  }
  if (!ReadJpegRows(reader, row.get(), cmyk ? gray.get() : row.get(), canvas)) {
    why = "The JPEG image cannot be read to its end (after row " + std::to_string(canvas.rowsRead) +
          " of " + std::to_string(reader.info.output_height) + "): " + reader.errors.message + ".";
    return false;
  }
  return true;
}
