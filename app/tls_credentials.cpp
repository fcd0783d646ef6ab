#include "app/tls_credentials.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cups/cups.h>

namespace {

std::string credentialsDirectory;

using SetServerCredentials = int (*)(const char*, const char*, int);

}  // namespace

void SetTlsCredentialsDirectory(const std::string& directory)
{
  credentialsDirectory = directory;
}

#ifndef KQ212_WITHOUT_REPLACED_ROUTINES
// PAPPL names no folder when it sets the server's credentials (it does so
// through libcups' own symbol, which this executable's definition takes
// the place of): the state directory's is given instead.
extern "C" __attribute__((visibility("default"))) int cupsSetServerCredentials(
    const char* path, const char* common_name, int auto_create)
{
  static const SetServerCredentials real =
      reinterpret_cast<SetServerCredentials>(dlsym(RTLD_NEXT, "cupsSetServerCredentials"));
  if (real == nullptr)
    return 0;
  if (path == nullptr && !credentialsDirectory.empty()) {
    mkdir(credentialsDirectory.c_str(), 0700);
    path = credentialsDirectory.c_str();
  }
  return real(path, common_name, auto_create);
}
#endif  // KQ212_WITHOUT_REPLACED_ROUTINES
