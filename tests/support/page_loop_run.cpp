/*
 * Feeds print_bitmap from an in-memory file and gathers its output, status text and result in a
 * LoopRun.
 */
#include "tests/support/page_loop_run.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/memory_sink.h"

LoopRun RunLoop(const std::string& raster, const LabelDoc& doc, size_t capacity,
                const volatile std::sig_atomic_t* cancelled)
{
  const int fd = memfd_create("raster", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, raster.data(), raster.size()), static_cast<ssize_t>(raster.size()));
  // The write left the offset at the end, where the loop would find no input.
  lseek(fd, 0, SEEK_SET);
  cups_file_t* input = cupsFileOpenFd(fd, "r");
  EXPECT_NE(input, nullptr);

  MemorySink sink;
  sink.capacity = capacity;
  char* statusText = nullptr;
  size_t statusLength = 0;
  std::FILE* status = open_memstream(&statusText, &statusLength);
  PageLoopIo io;
  io.out = SinkFor(sink);
  io.status = status;
  io.cancelled = cancelled;
  LoopRun run;
  run.result = print_bitmap(doc, input, io);
  // Closing flushes the stream and settles statusText and statusLength, so it must precede the
  // copy; the buffer is then ours to free.
  std::fclose(status);
  run.status.assign(statusText, statusLength);
  std::free(statusText);
  cupsFileClose(input);
  run.out = sink.bytes;
  run.writes = sink.writes;
  return run;
}
