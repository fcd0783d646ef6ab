// The label writer: one page as one command block (SIZE ... CLS, BITMAP,
// PRINT), written to a sink the caller chooses. The only code that formats
// the printer's commands; the filter, the printer application and the tests
// all write through it.
#pragma once

#include <cstddef>
#include <memory>

#include "output/byte_buffer.h"

#include "settings/label_doc.h"

// Where command bytes go. write returns true when it took all length bytes;
// after a false, the writer writes nothing more.
struct LabelSink {
  bool (*write)(void* context, const void* data, std::size_t length);
  void* context;
};

// A sink on a file descriptor: each write is written whole (short writes and
// interrupted calls resumed); error keeps the errno of the first failure.
struct DescriptorSink {
  int fd = -1;
  int error = 0;
};

// A LabelSink that writes to sink's descriptor.
LabelSink SinkFor(DescriptorSink& sink);

// The largest page accepted, in bytes of gray data that its header claims
// (rows of lineBytes rounded up to 8 pixels). A 4-inch head at 600 dpi is
// 2400 bytes a line: this is over 4 m of label.
inline constexpr std::size_t kMaxPageBytes = std::size_t{256} << 20;

// The sizes of one page, in size_t so that no product can wrap.
struct PageGeometry {
  std::size_t lineBytes = 0;    // gray pixels per raster line (cupsBytesPerLine)
  std::size_t packedRow = 0;    // bytes per packed row: lineBytes rounded up to 8 pixels
  std::size_t rows = 0;         // lines on the page (cupsHeight)
  std::size_t packedBytes = 0;  // packedRow x rows
};

// One page on its way to the printer: its geometry and its packed rows in
// the printer's polarity (a 0 bit is a dot). Rows that were never packed
// print white.
struct LabelPage {
  PageGeometry geometry;
  ByteBuffer packed;
  std::size_t capacity = 0;     // bytes in packed, at least geometry.packedBytes
  std::size_t rowsStarted = 0;  // rows 0..rowsStarted-1 hold packed or white bytes
};

// Geometry of a page of rows lines of lineBytes gray pixels.
PageGeometry MeasurePage(std::size_t lineBytes, std::size_t rows);

// Makes page an all-white page of that geometry, keeping its buffer when
// that is large enough. False, with page empty, when the page is empty,
// over kMaxPageBytes or its memory cannot be had.
bool StartLabelPage(LabelPage& page, const PageGeometry& geometry);

// The packedRow bytes of row (< rows) of page, for a caller that packs the
// row itself and writes all of them. Rows skipped before it are made white.
unsigned char* LabelRow(LabelPage& page, std::size_t row);

// Packs one gray line of lineBytes pixels into row of page (dot: gray 0 to 160).
void PackLabelLine(LabelPage& page, std::size_t row, const unsigned char* gray);

// Writes page's whole command block with doc's settings and PRINT 1,copies.
// Returns true when the sink took every byte.
bool WriteLabel(const LabelSink& sink, const LabelDoc& doc, const LabelPage& page, int copies);
