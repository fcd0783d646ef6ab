// Page output: the filter's raster page loop. Reads raster pages, packs each
// line as it arrives and writes one command block per page through the
// label writer.
#pragma once

#include <csignal>
#include <cstdio>

#include <cups/cups.h>

#include "output/label_writer.h"
#include "settings/label_doc.h"
#include "settings/log_sink.h"

// How the page loop ended.
enum PrintResult : int {
  kPrintDone = 0,         // end of the raster, or a header that ends the job
  kPrintOutOfMemory = 1,  // a page's buffers could not be had; the job failed
  kPrintCancelled = 2,    // cancelled: stopped after the last complete command block
  kPrintWriteFailed = 3,  // the sink refused bytes; nothing more was read or written
  kPrintUnsupported = 4,  // a page is not 8-bit gray; refused with an ERROR line
};

// What the page loop writes to and listens to.
struct PageLoopIo {
  LabelSink out;                                   // the command blocks
  std::FILE* status = stderr;                      // "PAGE:" and "ERROR:" lines
  const volatile std::sig_atomic_t* cancelled = nullptr;  // non-zero: stop between blocks
  LogSink log;                                     // the diagnostic log
};

// Reads every raster page from input's descriptor and writes its command
// block to io.out; "PAGE:" and "ERROR:" lines go to io.status.
PrintResult print_bitmap(const LabelDoc& doc, cups_file_t* input, const PageLoopIo& io);
