// The document formats a printer takes, and a message for those it does not.
#pragma once

#include <string>

#include <pappl/pappl.h>

// Whether the printer prints documents of format (a MIME media type):
// rasters it prints as they arrive, its own command language, and every
// format with a filter to either.
bool PrinterTakesFormat(pappl_printer_t* printer, const char* format);

// "Documents of type 'FORMAT' cannot be printed: the printer takes ...",
// naming the formats it takes, and that a CUPS queue converts others.
std::string FormatNotTakenMessage(pappl_printer_t* printer, const char* format);

// Reads the rest of the client's document and drops it (PAPPL's own
// routine for that when libpappl has it, else the connection is flushed).
void DropDocumentData(pappl_client_t* client);

// Refuses the document of a Print-Job or Send-Document whose format, typed
// by PAPPL from its data, the printer does not take: the document is read
// and dropped, the client is answered client-error-document-format-not-
// supported, and the job ends canceled with the reason as its message.
// False, doing nothing, when the printer takes the format.
bool RefuseUntakenDocument(pappl_client_t* client, pappl_job_t* job);
