// A label sink that keeps what it is given in memory, for tests of the
// writer and the page loop without a process.
#pragma once

#include <cstddef>
#include <string>

#include "output/label_writer.h"

struct MemorySink {
  std::string bytes;                      // everything accepted, in order
  std::size_t capacity = std::string::npos;  // a write that would pass this is refused
  int writes = 0;                         // calls made, refused ones included
};

// The LabelSink that appends to sink.
LabelSink SinkFor(MemorySink& sink);
