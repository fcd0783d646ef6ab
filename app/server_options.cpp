/*
 * Turns the server's name=value options into a ServerSettings, starting from defaults and checking
 * values as they are read. The first bad value ends the parse with an error text and leaves
 * settings partly filled, so a caller must not use them after false. Order matters twice: the
 * listen host name is settled before the login service, whose default depends on it, and the state
 * directory before the file paths built from it.
 */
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
  // Case is ignored but the whole name must match: "WARN" is accepted, "warning" is not. Without a
  // match level keeps its value.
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

// A yes/no option's value, or false when it is neither.
bool ParseYesNo(const char* text, bool& value)
{
  if (strcasecmp(text, "yes") == 0 || strcasecmp(text, "true") == 0 || std::strcmp(text, "1") == 0)
    value = true;
  else if (strcasecmp(text, "no") == 0 || strcasecmp(text, "false") == 0 ||
           std::strcmp(text, "0") == 0)
    value = false;
  else
    return false;
  return true;
}

// The folders of a colon-separated list of absolute paths; false with error
// for a relative one or one that names its parent ("..").
bool ParseFolders(const std::string& text, std::vector<std::string>& folders, std::string& error)
{
  std::size_t at = 0;
  // For "/a:/b" (size 5) at goes 0, 3, 6 and the loop ends. An empty text gets one pass, whose
  // empty entry is skipped, so it gives no folders and no error.
  while (at <= text.size()) {
    std::size_t end = text.find(':', at);
    if (end == std::string::npos)
      end = text.size();
    std::string folder = text.substr(at, end - at);
    at = end + 1;
    if (folder.empty())
      continue;
    // Only a whole ".." component is refused: "/a/../b" and "/a/.." fail, while "/a..b" passes.
    if (folder[0] != '/' || folder.find("/../") != std::string::npos ||
        (folder.size() >= 3 && folder.compare(folder.size() - 3, 3, "/..") == 0)) {
      error = "bad file-device-folders entry '" + folder + "': an absolute path without '..'";
      return false;
    }
    // Stops at one character so that "/" itself survives; "/srv/out//" becomes "/srv/out".
    while (folder.size() > 1 && folder.back() == '/')
      folder.pop_back();
    folders.push_back(folder);
  }
  return true;
}

}  // namespace

bool ParseServerSettings(int num_options, cups_option_t* options, bool root, const char* home,
                         const char* xdgStateHome, ServerSettings& settings, std::string& error)
{
  // Clears what an earlier parse left. The port and admin group are set here because the struct's
  // own defaults are 0 and empty.
  settings = ServerSettings{};
  settings.port = kDefaultPort;
  settings.adminGroup = kDefaultAdminGroup;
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
    // No digits leave end at value, and "80x" leaves it at the x. A number too big for long comes
    // back as LONG_MAX or LONG_MIN, which the range refuses, so the later cast to int loses
    // nothing.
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
    // Reached only without auth-service; on loopback the service then stays empty, while one that
    // is given applies there too.
    settings.authService = kDefaultAuthService;
  }
  if (const char* value = cupsGetOption("admin-group", num_options, options)) {
    if (*value == '\0' || std::strchr(value, '/') != nullptr) {
      error = std::string("bad admin-group '") + value + "': the name of a group";
      return false;
    }
    settings.adminGroup = value;
  }
  if (const char* value = cupsGetOption("login-to-print", num_options, options)) {
    if (!ParseYesNo(value, settings.loginToPrint)) {
      error = std::string("bad login-to-print '") + value + "' (yes or no)";
      return false;
    }
  }
  if (const char* value = cupsGetOption("file-device-folders", num_options, options)) {
    if (!ParseFolders(value, settings.fileDeviceFolders, error))
      return false;
  }
  if (const char* value = cupsGetOption("device-timeout", num_options, options)) {
    char* end = nullptr;
    const long seconds = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || seconds < 1 || seconds > 86400) {
      error = std::string("bad device-timeout '") + value + "' (seconds, 1 to 86400)";
      return false;
    }
    settings.deviceTimeout = static_cast<int>(seconds);
  }
  if (const char* value = cupsGetOption("log-level", num_options, options)) {
    if (!ParseLogLevel(value, settings.logLevel)) {
      error = std::string("bad log-level '") + value + "' (debug, info, warn, error, fatal)";
      return false;
    }
  }

  // The option wins, then root's fixed path, then the two environment values. A relative
  // xdgStateHome is passed over in favour of home rather than reported, and root's default depends
  // on neither.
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
  // Done before the paths below are joined, so that "/srv/kq/" gives "/srv/kq/spool" without a
  // doubled slash.
  while (settings.stateDirectory.size() > 1 && settings.stateDirectory.back() == '/')
    settings.stateDirectory.pop_back();
  settings.stateFile = settings.stateDirectory + "/" + kBaseName + ".state";
  settings.spoolDirectory = settings.stateDirectory + "/spool";
  settings.logFile = settings.stateDirectory + "/" + kBaseName + ".log";
  settings.fileOutputDirectory = settings.stateDirectory + "/output";
  return true;
}
