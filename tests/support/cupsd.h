// A cupsd of a test's own: configuration, spool, state and logs in one
// folder, listening on a free port on 127.0.0.1, in the foreground. Needs
// root (cupsd runs its filters and backends as lp).
#pragma once

#include <string>
#include <vector>

#include "tests/support/run_process.h"

struct CupsdServer {
  std::string dir;     // etc/, spool/, cache/, state/, log/ (error_log: its log)
  std::string server;  // "127.0.0.1:PORT", as the clients' -h takes it
  int port = 0;
  RunningProcess process;
};

// Starts cupsd in dir, its filters and backends from serverBin, file:
// devices allowed when fileDevice is set, and waits until it answers. A
// port taken by another server meanwhile makes cupsd exit: another is tried.
// False, with why in error, when it does not come up.
bool StartCupsd(CupsdServer& cupsd, const std::string& dir, const std::string& serverBin,
                bool fileDevice, std::string& error);

// Stops it: SIGTERM, then SIGKILL if it has not ended within 5 s.
void StopCupsd(CupsdServer& cupsd);

// Runs a CUPS client (lp, lpadmin, lpstat, ...) with args against it.
ProcessResult CupsClient(const CupsdServer& cupsd, const std::string& program,
                         std::vector<std::string> args);
