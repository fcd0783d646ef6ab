// The private routines of libpappl that this executable defines in place
// of PAPPL's own: libpappl calls them through its symbol tables, so that
// the executable's definitions, exported, are the ones it reaches. Each is
// checked at start-up (routine_binding_check.h); each keeps PAPPL's own
// signature.
#pragma once

#include <pappl/pappl.h>

extern "C" {
// Starts a spooled job on its thread (job_start_guard.cpp).
void* _papplJobProcess(pappl_job_t* job);
// Reads, or prints as it arrives, a job's document (job_start_guard.cpp).
void _papplJobCopyDocumentData(pappl_client_t* client, pappl_job_t* job);
// Decides whether a client may make an IPP request (access.cpp).
http_status_t _papplClientIsAuthorizedForGroup(pappl_client_t* client, bool allow_remote,
                                               const char* group, gid_t groupid);
// The local socket's path for a program name (server_path.cpp).
char* _papplMainloopGetServerPath(const char* base_name, uid_t uid, char* buffer, size_t bufsize);
// Checks a request's document attributes (document_formats.cpp).
bool _papplJobValidateDocumentAttributes(pappl_client_t* client);
// Serves a printer's Media page (web_media_check.cpp).
void _papplPrinterWebMedia(pappl_client_t* client, pappl_printer_t* printer);
// Drops a printer's finished jobs beyond its cap, its lock held
// (job_history_cap.cpp).
void _papplPrinterCleanJobsNoLock(pappl_printer_t* printer);
}
// The public routines replaced (papplClientHTMLAuthorize, papplDeviceList,
// papplClientGetForm, papplSystemRun, papplClientRespond,
// papplSystemFindPrinter, libcups' cupsRasterOpenIO, cupsRasterClose,
// cupsSetServerCredentials, cupsFileOpen, cupsAddOption,
// cupsAddIntegerOption and cupsFreeOptions) keep the declarations of
// PAPPL's and libcups' headers. libcups' string pool routines are
// declared in string_pool.h: where libcups does not reach them, the
// server uses libcups' own pool instead of refusing to start.
