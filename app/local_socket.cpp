/*
 * Turns a state directory into a program name and that name into a socket path, and tests what
 * stands at such a path. The tests ask the kernel anew at each call and keep nothing, so an answer
 * holds only for that moment.
 */
#include "app/local_socket.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <pappl/pappl.h>

namespace {

constexpr const char* kBaseName = "kq212-printer-app";
constexpr const char* kOptionPrefix = "state-directory=";

}  // namespace

std::string ProgramNameFor(const std::string& stateDirectory)
{
  if (stateDirectory.empty())
    return kBaseName;
  // FNV-1a: a short, stable name for the directory.
  std::uint32_t hash = 2166136261u;
  // The text is hashed as given, so "/a" and "/a/" would get different names;
  // TakeStateDirectoryOption cuts trailing slashes first. The unsigned cast keeps bytes above 127
  // from being sign-extended into the hash.
  for (const char c : stateDirectory) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  char name[64];
  std::snprintf(name, sizeof name, "%s-%08x", kBaseName, hash);
  return name;
}

std::string LocalSocketPath(const std::string& programName, bool root)
{
  if (root)
    return "/run/" + programName + ".sock";
  // The user id follows with no separator: uid 1000 gives "kq212-printer-app1000.sock".
  return std::string(papplGetTempDir()) + "/" + programName + std::to_string(getuid()) + ".sock";
}

std::string ServiceSocketPath(const char* runtimeDirectory)
{
  if (runtimeDirectory == nullptr || *runtimeDirectory != '/')
    return "";
  // Cuts at the first colon: "/run/a:/run/b" gives "/run/a".
  std::string directory(runtimeDirectory, std::strcspn(runtimeDirectory, ":"));
  while (directory.size() > 1 && directory.back() == '/')
    directory.pop_back();
  return directory + "/" + kBaseName + ".sock";
}

bool LocalSocketIsLive(const std::string& path)
{
  sockaddr_un address{};
  // A path as long as sun_path leaves no room for the terminating null, which the copy below
  // includes.
  if (path.size() >= sizeof address.sun_path)
    return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Non-blocking: a server that holds the socket but does not accept on it
  // (its backlog full) must not stop the caller. EAGAIN means the socket is
  // held all the same.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return false;
  // errno is read only after connect fails, and before close can change it.
  const bool live = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
                    errno == EAGAIN;
  close(fd);
  return live;
}

std::string TakeStateDirectoryOption(int& argc, char* argv[], bool keep)
{
  std::string directory;
  const std::size_t prefix = std::strlen(kOptionPrefix);
  for (int i = 1; i < argc; ++i) {
    int used = 0;
    const char* value = nullptr;
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc &&
        std::strncmp(argv[i + 1], kOptionPrefix, prefix) == 0) {
      value = argv[i + 1] + prefix;
      used = 2;
    } else if (std::strncmp(argv[i], "-o", 2) == 0 &&
               std::strncmp(argv[i] + 2, kOptionPrefix, prefix) == 0) {
      value = argv[i] + 2 + prefix;
      used = 1;
    }
    if (value == nullptr)
      continue;
    // A later option replaces an earlier one, even with an empty value.
    directory = value;
    while (directory.size() > 1 && directory.back() == '/')
      directory.pop_back();
    if (!keep) {
      // Copies the closing null pointer too: with argc 4, i 2 and used 2, argv[4] moves to argv[2]
      // and argc becomes 2. Stepping i back makes the loop examine the argument moved into this
      // place.
      for (int j = i; j + used <= argc; ++j)
        argv[j] = argv[j + used];
      argc -= used;
      --i;
    }
  }
  return directory;
}

bool LocalSocketIsTrusted(const std::string& path)
{
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0)
    return errno == ENOENT;
  // A link root made (the system service's name in /run, which only root
  // writes) is as good as root's own socket, where it leads to one.
  if (S_ISLNK(info.st_mode)) {
    struct stat target {};
    return info.st_uid == 0 && stat(path.c_str(), &target) == 0 && S_ISSOCK(target.st_mode);
  }
  return S_ISSOCK(info.st_mode) && (info.st_uid == geteuid() || info.st_uid == 0);
}

bool LocalSocketLinkLeadsNowhere(const std::string& path)
{
  struct stat info {};
  struct stat target {};
  // ENOENT here comes from stat, which follows the link; other failures, such as a denied search,
  // do not count.
  return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && info.st_uid == 0 &&
         stat(path.c_str(), &target) != 0 && errno == ENOENT;
}
