// The local socket of a server with a state directory of its own, named
// without renaming the program.
//
// PAPPL 1.3.1's main loop names its local socket after the program name
// (argv[0]) and prints that name before every message of a sub-command. A
// server with its own state directory needs a socket of its own; naming the
// program after the directory gave it one, but also made every message read
// "kq212-printer-app-XXXXXXXX: ...". libpappl finds the socket's path with
// _papplMainloopGetServerPath, called through its symbol table; the
// definition below, exported by the executable, gives PAPPL's own routine
// the socket's name in place of the program's. No public route gives the
// same: papplMainloop takes the socket's name from the program's alone.

#include <dlfcn.h>
#include <string>
#include <sys/types.h>

#include "app/local_socket.h"
#include "app/replaced_routines.h"

namespace {

using GetServerPath = char* (*)(const char*, uid_t, char*, size_t);

// The name the socket is given, or empty for the program's own.
std::string& SocketName()
{
  static std::string name;
  return name;
}

}  // namespace

void UseSocketName(const std::string& name)
{
  SocketName() = name;
}

// The local socket's path, named after the socket name when one is set.
extern "C" __attribute__((visibility("default"))) char* _papplMainloopGetServerPath(
    const char* base_name, uid_t uid, char* buffer, size_t bufsize)
{
  static const GetServerPath real =
      reinterpret_cast<GetServerPath>(dlsym(RTLD_NEXT, "_papplMainloopGetServerPath"));
  if (real == nullptr) {
    if (bufsize > 0)
      buffer[0] = '\0';
    return buffer;
  }
  const std::string& name = SocketName();
  return real(name.empty() ? base_name : name.c_str(), uid, buffer, bufsize);
}
