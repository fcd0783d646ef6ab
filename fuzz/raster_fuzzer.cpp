// Fuzz target: arbitrary bytes as the raster input of the page loop, with
// the settings of a job that set every field.

#include <cstddef>
#include <cstdint>
#include <unistd.h>

#include <cups/cups.h>

#include "fuzz/sink.h"
#include "output/print_bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const int fd = MemoryFile(data, size);
  if (fd < 0)
    return 0;
  cups_file_t* input = cupsFileOpenFd(fd, "r");
  if (input == nullptr) {
    close(fd);
    return 0;
  }
  LabelDoc doc = FuzzLabelDoc();
  doc.horizontal = -8;
  doc.vertical = 16;
  {
    StandardStreamsToSink sink;
    PageLoopIo io;
    io.out = LabelSink{[](void*, const void*, size_t) { return true; }, nullptr};
    io.status = stderr;  // the sink stream, for the lifetime of sink
    print_bitmap(doc, input, io);
  }
  cupsFileClose(input);
  return 0;
}
