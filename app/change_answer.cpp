// A change of settings is answered once it is on disk, and a printer's
// attributes are answered as the printer holds them.
//
// PAPPL 1.3.1 applies a change (Create-Printer, Set-Printer-Attributes, a
// web form, ...) on the client's thread, answers it, and saves the state
// later from its main loop, without checking the writes: a client was told
// "successful-ok" for a change that a full disk or a crash then lost.
// libpappl sends every answer's HTTP header through papplClientRespond,
// called through its symbol table; the definition below, exported by the
// executable, first writes the state (app/state_saver.h) when the request
// changed settings. When that fails, an IPP request is answered
// server-error-internal-error, "Unable to save the printer's settings: ...",
// and a web form HTTP 500; the files on disk stay as they were. The same
// definition puts right what PAPPL 1.3.1 reports wrong of a printer
// (app/printer_attributes_report.h): of all that libpappl calls, this is
// the one place that sees every answer once it is complete and before it
// is sent, with no lock held.

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <iterator>

#include <pappl/pappl.h>

#include "app/printer_attributes_report.h"
#include "app/state_saver.h"

namespace {

// The IPP operations that change what the state file keeps.
constexpr ipp_op_t kSettingsOperations[] = {
    IPP_OP_CREATE_PRINTER,         IPP_OP_DELETE_PRINTER,      IPP_OP_SET_PRINTER_ATTRIBUTES,
    IPP_OP_SET_SYSTEM_ATTRIBUTES,  IPP_OP_PAUSE_PRINTER,       IPP_OP_RESUME_PRINTER,
    IPP_OP_ENABLE_PRINTER,         IPP_OP_DISABLE_PRINTER,     IPP_OP_PAUSE_ALL_PRINTERS,
    IPP_OP_RESUME_ALL_PRINTERS,    IPP_OP_ENABLE_ALL_PRINTERS, IPP_OP_DISABLE_ALL_PRINTERS,
    IPP_OP_HOLD_NEW_JOBS,          IPP_OP_RELEASE_HELD_NEW_JOBS,
};

// Whether op is one of kSettingsOperations.
bool ChangesSettings(ipp_op_t op)
{
  return std::find(std::begin(kSettingsOperations), std::end(kSettingsOperations), op) !=
         std::end(kSettingsOperations);
}

// Whether this answer acknowledges a change of settings: a successful IPP
// answer to one of kSettingsOperations, or a web form's page or redirect.
bool AcknowledgesChange(pappl_client_t* client, http_status_t code, const char* type)
{
  if (code != HTTP_STATUS_OK && code != HTTP_STATUS_FOUND && code != HTTP_STATUS_SEE_OTHER)
    return false;
  ipp_t* request = papplClientGetRequest(client);
  if (request != nullptr) {
    ipp_t* response = papplClientGetResponse(client);
    return type != nullptr && std::strcmp(type, "application/ipp") == 0 && response != nullptr &&
           ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE &&
           ChangesSettings(ippGetOperation(request));
  }
  return papplClientGetMethod(client) == HTTP_STATE_POST;
}

// Turns the IPP answer into server-error-internal-error with why the change
// was not saved, keeping only its operation attributes; returns its new length.
size_t AnswerNotSaved(pappl_client_t* client, int error)
{
  ipp_t* response = papplClientGetResponse(client);
  for (ipp_attribute_t* attr = ippFirstAttribute(response); attr != nullptr;) {
    if (ippGetGroupTag(attr) != IPP_TAG_OPERATION) {
      ippDeleteAttribute(response, attr);
      attr = ippFirstAttribute(response);
    } else {
      attr = ippNextAttribute(response);
    }
  }
  papplClientRespondIPP(client, IPP_STATUS_ERROR_INTERNAL,
                        "Unable to save the printer's settings: %s", std::strerror(error));
  return ippLength(response);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool papplClientRespond(
    pappl_client_t* client, http_status_t code, const char* content_coding, const char* type,
    time_t last_modified, size_t length)
{
  using Respond = bool (*)(pappl_client_t*, http_status_t, const char*, const char*, time_t, size_t);
  static const Respond real = reinterpret_cast<Respond>(dlsym(RTLD_NEXT, "papplClientRespond"));
  if (real == nullptr)
    return false;
  if (papplClientGetRequest(client) != nullptr && type != nullptr &&
      std::strcmp(type, "application/ipp") == 0)
    length = CorrectPrinterReport(client, length);
  if (AcknowledgesChange(client, code, type)) {
    const int error = SaveStateNow(papplClientGetSystem(client));
    if (error != 0) {
      if (papplClientGetRequest(client) != nullptr)
        length = AnswerNotSaved(client, error);
      else
        code = HTTP_STATUS_SERVER_ERROR;
    }
  }
  return real(client, code, content_coding, type, last_modified, length);
}
