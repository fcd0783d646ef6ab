// Standard streams swapped for a sink while a fuzz input runs, so that the
// code under test writes as it does in the filter without flooding the
// fuzzer's output. Sanitizer reports go to descriptor 2 and are unaffected.
#pragma once

#include "settings/label_doc.h"

#include <cstdio>

// A stream that accepts and discards everything written to it.
FILE* SinkStream();

// Points stdout and stderr at the sink for its lifetime.
struct StandardStreamsToSink {
  StandardStreamsToSink() : out_(stdout), err_(stderr)
  {
    stdout = SinkStream();
    stderr = SinkStream();
  }
  ~StandardStreamsToSink()
  {
    std::fflush(SinkStream());
    stdout = out_;
    stderr = err_;
  }
  StandardStreamsToSink(const StandardStreamsToSink&) = delete;
  StandardStreamsToSink& operator=(const StandardStreamsToSink&) = delete;

 private:
  FILE* out_;
  FILE* err_;
};

// A file descriptor holding data, positioned at its start (a memfd).
int MemoryFile(const unsigned char* data, size_t size);

// The label the fuzz targets print with: 4 x 6 in with gaps, SPEED 4,
// DENSITY 7.
inline LabelDoc FuzzLabelDoc()
{
  LabelDoc doc{};
  SetBuiltInDefaults(doc);
  doc.width = 102;
  doc.height = 152;
  doc.mediaTracking = 1;
  return doc;
}
