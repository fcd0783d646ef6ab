#include "tests/support/loopback_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

// Binds to port 0 and locks the port the kernel chose, trying again when
// another test holds it.
int FreeLoopbackPort()
{
  // The kernel may hand the same free port to tests starting side by side:
  // each port is also claimed with a lock file that this process holds
  // until it exits, and a port another test holds is passed over.
  const std::string locks = "/tmp/kq212-test-ports";
  mkdir(locks.c_str(), 01777);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    const int port = ntohs(addr.sin_port);
    const std::string lock = locks + "/" + std::to_string(port);
    const int lockFd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lockFd >= 0 && flock(lockFd, LOCK_EX | LOCK_NB) == 0)
      return port;  // the lock stays held: lockFd is never closed
    if (lockFd >= 0)
      close(lockFd);
  }
  return 0;
}

// Tries one connection and closes it.
bool PortAccepts(int port)
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}
