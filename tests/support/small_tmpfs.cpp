/*
 * Mounts a size-limited tmpfs in the constructor, detaches it in the destructor and lets a test
 * use up its space in between. A failed mount throws nothing: it leaves mounted_ false and the
 * reason in why_, and the destructor then has nothing to undo.
 */
#include "tests/support/small_tmpfs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

SmallTmpfs::SmallTmpfs(const std::string& dir, std::size_t bytes) : dir_(dir)
{
  if (geteuid() != 0) {
    why_ = "mounting a tmpfs needs root";
    return;
  }
  // A directory that could not be made shows up as a failed mount below, which fills why_.
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

// The lazy unmount works even while a file in the tmpfs is still open.
SmallTmpfs::~SmallTmpfs()
{
  if (mounted_)
    umount2(dir_.c_str(), MNT_DETACH);
}

bool SmallTmpfs::FillUp(const std::string& name) const
{
  const int fd = open((dir_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return errno == ENOSPC;
  const std::vector<char> block(4096, 'x');
  int error = 0;
  for (;;) {
    const ssize_t n = write(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < static_cast<ssize_t>(block.size())) {
      // A short write sets no errno, so ENOSPC stands in for it.
      error = n < 0 ? errno : ENOSPC;
      if (n > 0)
        continue;  // the last page's room, then ENOSPC
      break;
    }
  }
  close(fd);
  return error == ENOSPC;
}
