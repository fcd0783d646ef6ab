// The routines of libpappl that this executable defines in place of
// PAPPL's own: libpappl calls them through its symbol tables, so that the
// executable's definitions, exported, are the ones it reaches. Each is
// checked at start-up (routine_binding_check.h); each keeps PAPPL's own
// signature.
#pragma once

#include <pappl/pappl.h>

extern "C" {
// Starts a spooled job on its thread (job_start_guard.cpp).
void* _papplJobProcess(pappl_job_t* job);
// Reads, or prints as it arrives, a job's document (job_start_guard.cpp).
void _papplJobCopyDocumentData(pappl_client_t* client, pappl_job_t* job);
// Copies a printer's attributes into a Get-Printer-Attributes answer
// (speed_default_report.cpp).
void _papplPrinterCopyAttributesNoLock(pappl_printer_t* printer, pappl_client_t* client,
                                       cups_array_t* requested, const char* format);
// Decides whether a client may make an IPP request (access.cpp); the web
// pages' papplClientHTMLAuthorize is public, declared by PAPPL.
http_status_t _papplClientIsAuthorizedForGroup(pappl_client_t* client, bool allow_remote,
                                               const char* group, gid_t groupid);
}
