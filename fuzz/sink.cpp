/*
 * Discards stdio output through a custom write callback, and copies input bytes into an anonymous
 * memory file.
 */
#include "fuzz/sink.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

ssize_t Discard(void*, const char*, size_t size)
{
  // A smaller count would mark the stream as failed.
  return static_cast<ssize_t>(size);
}

}  // namespace

FILE* SinkStream()
{
  static FILE* sink = [] {
    cookie_io_functions_t io{};
    io.write = Discard;
    return fopencookie(nullptr, "w", io);
  }();
  return sink;
}

int MemoryFile(const unsigned char* data, size_t size)
{
  const int fd = memfd_create("fuzz-input", 0);
  if (fd < 0)
    return -1;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  // Writing left the offset at the end, where a read returns nothing.
  lseek(fd, 0, SEEK_SET);
  return fd;
}
