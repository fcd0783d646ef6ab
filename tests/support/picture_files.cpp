/*
 * Streams pictures to disk through one row buffer that the caller's fill function sets before each
 * write. Both writers go through the same stages: open the file, describe the picture, start the
 * library's output, pass the rows, finish and close. The library needs the description complete
 * before the first row.
 */
#include "tests/support/picture_files.h"

#include <csetjmp>

bool WritePngRows(const std::string& path, const PngHeader& header, const PictureRow& fill)
{
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, which is why the calls below have no checks of
  // their own.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, header.width, header.height, header.bitDepth, header.colorType,
               header.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!header.palette.empty())
    png_set_PLTE(png, info, header.palette.data(), static_cast<int>(header.palette.size()));
  png_write_info(png, info);
  // Adam7 takes 7 passes, and libpng wants every row in each of them, picking out the pixels it
  // needs. So fill runs 7 times for each y and must give the same bytes each time.
  const int passes = header.interlaced ? png_set_interlace_handling(png) : 1;
  // The size is in bytes after packing: 10 gray pixels of 1 bit take 2 bytes.
  std::vector<unsigned char> row(png_get_rowbytes(png, info));
  for (int pass = 0; pass < passes; ++pass)
    for (unsigned y = 0; y < header.height; ++y) {
      fill(y, row);
      png_write_row(png, row.data());
    }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Buffered data may reach the disk only now, so a failed close counts as a failed write.
  return std::fclose(file) == 0;
}

bool WriteJpegRows(const std::string& path, const JpegHeader& header, const PictureRow& fill)
{
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    return false;
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = header.width;
  info.image_height = header.height;
  info.input_components = header.components;
  info.in_color_space = header.colorSpace;
  // Needs in_color_space set beforehand and resets the other parameters, so quality, progression
  // and density have to follow it.
  jpeg_set_defaults(&info);
  if (header.quality > 0)
    jpeg_set_quality(&info, header.quality, TRUE);
  if (header.progressive)
    jpeg_simple_progression(&info);
  if (header.dpi > 0) {
    info.density_unit = 1;  // dots per inch
    info.X_density = info.Y_density = static_cast<UINT16>(header.dpi);
  }
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(header.width) * header.components);
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (info.next_scanline < info.image_height) {
    fill(info.next_scanline, row);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(file) == 0;
}
