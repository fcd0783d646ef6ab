// Jobs a server was printing when it died (kill -9, a crash, power): PAPPL
// 1.3.1 loads them back as "processing" with no thread printing them, so
// the printer never prints them and a later shutdown waits a minute for
// them. They are put back in the queue and started once the server is up.
#pragma once

#include <string>

#include <pappl/pappl.h>

// Rewrites the state file so that its processing jobs are pending again
// (atomically: a new file renamed over the old one). True when the file
// is as it should be (also when it does not exist); false with why.
bool RequeueInterruptedJobs(const std::string& stateFile, std::string& why);

// pappl_timer_cb_t, run once as the server starts: starts the pending jobs
// of every printer that is not stopped.
bool StartPendingJobs(pappl_system_t* system, void* data);
