#include "app/server_options.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr const char* kBaseName = "kq212-printer-app";

// The log level named by text, or false.
bool ParseLogLevel(const char* text, pappl_loglevel_t& level)
{
  static const struct {
    const char* name;
    pappl_loglevel_t level;
  } kLevels[] = {{"debug", PAPPL_LOGLEVEL_DEBUG}, {"info", PAPPL_LOGLEVEL_INFO},
                 {"warn", PAPPL_LOGLEVEL_WARN},   {"error", PAPPL_LOGLEVEL_ERROR},
                 {"fatal", PAPPL_LOGLEVEL_FATAL}};
  for (const auto& entry : kLevels) {
    if (strcasecmp(text, entry.name) == 0) {
      level = entry.level;
      return true;
    }
  }
  return false;
}

// Whether hostname names only this machine's loopback addresses.
bool IsLoopback(const std::string& hostname)
{
  return hostname == "localhost" || hostname == "127.0.0.1" || hostname == "::1" ||
         hostname == "[::1]";
}

}  // namespace

bool ParseServerSettings(int num_options, cups_option_t* options, bool root, const char* home,
                         const char* xdgStateHome, ServerSettings& settings, std::string& error)
{
  settings = ServerSettings{};
  settings.port = kDefaultPort;
  if (const char* value = cupsGetOption("listen-hostname", num_options, options)) {
    if (*value == '\0') {
      error = "listen-hostname needs a host name or '*'";
      return false;
    }
    settings.listenHostname = value;
  }
  settings.loopbackOnly = IsLoopback(settings.listenHostname);
  if (const char* value = cupsGetOption("server-port", num_options, options)) {
    char* end = nullptr;
    const long port = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || port < 1 || port > 65535) {
      error = std::string("bad server-port '") + value + "'";
      return false;
    }
    settings.port = static_cast<int>(port);
  }
  if (const char* value = cupsGetOption("auth-service", num_options, options)) {
    if (*value == '\0' || std::strchr(value, '/') != nullptr) {
      error = std::string("bad auth-service '") + value + "': the name of a PAM service";
      return false;
    }
    settings.authService = value;
  } else if (!settings.loopbackOnly) {
    settings.authService = kDefaultAuthService;
  }
  if (const char* value = cupsGetOption("log-level", num_options, options)) {
    if (!ParseLogLevel(value, settings.logLevel)) {
      error = std::string("bad log-level '") + value + "' (debug, info, warn, error, fatal)";
      return false;
    }
  }

  const char* directory = cupsGetOption("state-directory", num_options, options);
  if (directory != nullptr) {
    if (*directory != '/') {
      error = "state-directory must be an absolute path";
      return false;
    }
    settings.stateDirectory = directory;
    settings.ownStateDirectory = true;
  } else if (root) {
    settings.stateDirectory = std::string("/var/lib/") + kBaseName;
  } else if (xdgStateHome != nullptr && *xdgStateHome == '/') {
    settings.stateDirectory = std::string(xdgStateHome) + "/" + kBaseName;
  } else if (home != nullptr && *home == '/') {
    settings.stateDirectory = std::string(home) + "/.local/state/" + kBaseName;
  } else {
    error = "no state directory: set HOME or give -o state-directory=DIR";
    return false;
  }
  while (settings.stateDirectory.size() > 1 && settings.stateDirectory.back() == '/')
    settings.stateDirectory.pop_back();
  settings.stateFile = settings.stateDirectory + "/" + kBaseName + ".state";
  settings.spoolDirectory = settings.stateDirectory + "/spool";
  settings.logFile = settings.stateDirectory + "/" + kBaseName + ".log";
  return true;
}
