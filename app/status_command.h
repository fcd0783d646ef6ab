// The status sub-command: what the server, or one of its printers, is doing.
#pragma once

#include <string>

// Asks the server on the local socket at socketPath for its state, or for
// the printer's when printer is not empty, and prints one line: "Running,
// idle since DATE." (with the state's reasons after a colon, and the
// server's start for a state that never changed), or "Server is not
// running.". Returns the exit status: 0, or 1 with a message on standard
// error for a printer the server does not have or an answer it cannot read.
int ShowStatus(const std::string& socketPath, const std::string& printer);
