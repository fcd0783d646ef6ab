// Page output: raster pages in, one block of label commands per page out.
#pragma once

#include <cstddef>

#include <cups/cups.h>

#include "settings/label_doc.h"

// How the page loop ended.
enum PrintResult : int {
  kPrintDone = 0,         // end of the raster, or a header that ends the job
  kPrintOutOfMemory = 1,  // a page's buffers could not be had; the job failed
  kPrintCancelled = 2,    // SIGTERM: stopped after the last complete command block
};

// The largest page accepted, in bytes of gray data (row stride x rows).
// A 4-inch head at 600 dpi is 2400 bytes a line: this is over 4 m of label.
inline constexpr std::size_t kMaxPageBytes = std::size_t{256} << 20;

// Reads every raster page from input's descriptor and writes its command
// block to standard output; "PAGE:" and "ERROR:" lines go to standard error.
PrintResult print_bitmap(const LabelDoc& doc, cups_file_t* input);

// Makes SIGTERM (CUPS cancelling the job) end the page loop between two
// command blocks, never inside one: a printer left waiting for bitmap bytes
// would swallow the next job as picture data.
void WatchForCancel();

// Packs rows of gray (row stride 8 x bytesPerRow) into packed (bytesPerRow x
// rows, zeroed by the caller), setting a bit for each dot: gray 0 to 160.
void Gray2Bytes(const unsigned char* gray, unsigned char* packed, int bytesPerRow, int rows);
