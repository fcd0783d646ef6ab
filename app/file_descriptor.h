// A file descriptor the application opened, closed when its owner goes.
#pragma once

#include <unistd.h>

// Owns fd (-1: none) and closes it on destruction; not copied.
struct FileDescriptor {
  int fd = -1;
  FileDescriptor() = default;
  explicit FileDescriptor(int opened) : fd(opened) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor()
  {
    if (fd >= 0)
      close(fd);
  }
};
