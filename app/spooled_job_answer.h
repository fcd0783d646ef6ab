// A spooled document (PNG, JPEG, PDF, the printer's own language, a
// spooled raster) is printed by a job thread after PAPPL has copied it;
// PAPPL answers Print-Job at once, and a client that then asks for the
// job's state finds it unfinished: CUPS's ipp backend looks again only a
// second later, a second lost per label. The answer waits for the job
// instead, so that it ends as the raster jobs do, printed by then.
#pragma once

#include <pappl/pappl.h>

// Waits until job is done (completed, aborted or canceled), held, or has
// waited maxSeconds; returns at once for a job that is already done.
void AwaitSpooledJob(pappl_job_t* job, int maxSeconds);

// Tells those waiting that some job's state changed (from PAPPL's event
// callback), so that an answer goes out as its job ends.
void NoteJobStateChanged();
