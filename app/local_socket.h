// Which local socket a server and PAPPL's sub-commands meet on. PAPPL's
// main loop names it after the program (/run/NAME.sock for root,
// $TMPDIR/NAMEuid.sock otherwise); a server with its own state directory
// gets a name of its own, so that servers side by side never share one.
#pragma once

#include <string>

// The program name for a state directory: "kq212-printer-app" for none,
// "kq212-printer-app-XXXXXXXX" (a hash of the path) for one.
std::string ProgramNameFor(const std::string& stateDirectory);

// The path of the local socket PAPPL's main loop uses for a program name.
std::string LocalSocketPath(const std::string& programName, bool root);

// The socket a server run by systemd as its own user listens on beside
// PAPPL's: kq212-printer-app.sock in the first folder of runtimeDirectory
// (systemd's $RUNTIME_DIRECTORY), or "" without an absolute one. The
// service's tmpfiles entry links /run/kq212-printer-app.sock, where root's
// sub-commands look, to it.
std::string ServiceSocketPath(const char* runtimeDirectory);

// Whether a server holds the local socket at path (accepting, or with its
// backlog full); never waits.
bool LocalSocketIsLive(const std::string& path);

// Takes "-o state-directory=DIR" out of argv (argc updated) and returns DIR,
// or "" when it is not given. keep leaves the option in place.
std::string TakeStateDirectoryOption(int& argc, char* argv[], bool keep);

// Whether the local socket at path may be used by this process: it does
// not exist yet, or it is a socket owned by this user or by root, or a link
// root made to a socket.
bool LocalSocketIsTrusted(const std::string& path);

// Whether path is a link root made that leads nowhere: the system
// service's socket name while the service is stopped.
bool LocalSocketLinkLeadsNowhere(const std::string& path);
// Names the local socket that PAPPL's main loop serves and sub-commands
// reach: name in place of the program's name (empty: the program's). The
// executable alone has it (app/server_path.cpp).
void UseSocketName(const std::string& name);
