// The server sub-command's options (-o NAME=VALUE) and where they put the
// server: listen address and port, state directory, log level.
#pragma once

#include <string>
#include <vector>

#include <cups/cups.h>
#include <pappl/pappl.h>

struct ServerSettings {
  std::string listenHostname = "localhost";  // "localhost": loopback addresses only
  bool loopbackOnly = true;
  int port = 0;
  std::string stateDirectory;
  bool ownStateDirectory = false;  // given with -o state-directory=
  std::string stateFile;       // printers and their settings
  std::string spoolDirectory;  // job files
  std::string logFile;
  pappl_loglevel_t logLevel = PAPPL_LOGLEVEL_INFO;
  // PAM service that checks the user name and password of a change made from
  // another machine (web page or IPP); empty: no changes from other machines.
  std::string authService;
  // Members of this group (and root) may change printers and settings.
  std::string adminGroup;
  // Beyond loopback, printing needs a login too.
  bool loginToPrint = false;
  // Folders a file: device may write in, besides the state directory's
  // output/ (fileOutputDirectory); absolute, without a trailing slash.
  std::vector<std::string> fileDeviceFolders;
  std::string fileOutputDirectory;
  // Seconds a printer may take no data before its job fails.
  int deviceTimeout = 60;
};

// The PAM service used when the server listens beyond loopback and
// auth-service is not given.
inline constexpr const char* kDefaultAuthService = "login";

// The group whose members administer the server when admin-group is not given.
inline constexpr const char* kDefaultAdminGroup = "lpadmin";

// The port used when server-port is not given.
inline constexpr int kDefaultPort = 8631;

// Fills settings from the options; false with error set for a bad value.
// A server that listens beyond loopback always has an authentication
// service (auth-service, or "login").
// The default state directory is /var/lib/kq212-printer-app for root and
// $XDG_STATE_HOME (or $HOME/.local/state)/kq212-printer-app otherwise.
bool ParseServerSettings(int num_options, cups_option_t* options, bool root, const char* home,
                         const char* xdgStateHome, ServerSettings& settings, std::string& error);
