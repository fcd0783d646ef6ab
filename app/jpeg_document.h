// JPEG documents read for the printer application with libjpeg: decoded
// at the smallest of its DCT scalings (1/8, 1/4, 1/2, 1/1) that still
// covers the picture's size on the label, a scanline at a time, each drawn
// onto the label as it is read. A file that is not a JPEG, or that ends
// before its last row, ends its job with a message and prints nothing.
#pragma once

#include <cstddef>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "app/image_canvas.h"

// libjpeg's error manager of one reader: errors jump back to the reader's
// caller, and a file that ends early, which libjpeg only warns of, is noted.
struct JpegErrors {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = "";
  bool cutShort = false;  // the data ended before the picture did
};

// libjpeg's decompressor of one JPEG file, and what its header says.
struct JpegReader {
  std::FILE* file = nullptr;
  jpeg_decompress_struct info{};
  JpegErrors errors;
  bool created = false;
  unsigned width = 0, height = 0;  // as the file declares
  double xppi = 0, yppi = 0;       // from its JFIF density; 0 when it gives none
  std::size_t coefficientBytes = 0;  // what a progressive file's decoding holds
  unsigned outputWidth = 0, outputHeight = 0;  // once started: the scaled rows drawn
};

// Destroys the decompressor and closes the file.
struct JpegReaderCloser {
  void operator()(JpegReader* reader) const;
};
using JpegReaderHandle = std::unique_ptr<JpegReader, JpegReaderCloser>;

// Opens the JPEG file at path and reads its header. Null, with why (a
// sentence for the job's message), for a file that cannot be opened or is
// not a JPEG.
JpegReaderHandle OpenJpegDocument(const std::string& path, std::string& why);

// Starts decoding at the smallest scaling whose rows are at least
// width x height (the picture's size on the label, unturned), holding at
// most memoryLimit bytes. False, with why, when libjpeg refuses.
bool StartJpegDocument(JpegReader& reader, long width, long height, std::size_t memoryLimit,
                       std::string& why);

// The bytes the started reader holds while it reads the picture.
std::size_t JpegReadingBytes(const JpegReader& reader);

// Reads every scanline onto canvas (started for outputWidth x outputHeight
// source pixels) and the file to its end. False, with why, when the file is
// damaged or ends early: the canvas is then not to be printed.
bool DrawJpegDocument(JpegReader& reader, ImageCanvas& canvas, std::string& why);
