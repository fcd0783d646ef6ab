// The filter's page loop run in-process: a raster from memory, the command
// stream into memory, the status lines into a string.
#pragma once

#include <csignal>
#include <string>

#include "output/print_bitmap.h"

// What one run of the loop gave.
struct LoopRun {
  PrintResult result = kPrintDone;
  std::string out;     // what the sink accepted
  std::string status;  // "PAGE:" and "ERROR:" lines
  int writes = 0;
};

// Runs print_bitmap on raster with doc, a sink of capacity and a cancel flag.
LoopRun RunLoop(const std::string& raster, const LabelDoc& doc,
                size_t capacity = std::string::npos,
                const volatile std::sig_atomic_t* cancelled = nullptr);
