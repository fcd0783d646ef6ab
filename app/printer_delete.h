// Deleting a printer that is printing: PAPPL 1.3.1 frees a printer while a
// job still streams to it (the server then crashes in libcups), so its jobs
// are ended first.
#pragma once

#include <pappl/pappl.h>

// Before client's Delete-Printer goes ahead: cancels the jobs of the
// printer it names and waits, at most timeoutSeconds, until none is
// active. Does nothing for a request that names no printer.
void EndJobsBeforeDelete(pappl_client_t* client, int timeoutSeconds);
