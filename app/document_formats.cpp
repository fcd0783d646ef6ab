// Documents of a format the printer cannot print are refused when they are
// submitted, with client-error-document-format-not-supported and a reason.
//
// PAPPL 1.3.1 accepts a Print-Job or Send-Document of any format (a PDF, a
// text file), then aborts the job when it finds no filter for it, with no
// job-state-message. libpappl checks a request's document attributes with
// _papplJobValidateDocumentAttributes, called through its symbol table; the
// definition below, exported by the executable, lets PAPPL's own check run
// and then refuses a format the printer does not take. A document sent as
// application/octet-stream is typed by PAPPL from its first bytes after
// this check; one whose type it cannot tell, or that the printer does not
// take, is refused when its data is read (job_start_guard.cpp). No public
// route gives the same: PAPPL's filter table (papplSystemAddMIMEFilter)
// says what it can print, but nothing public is asked when a job is
// submitted.

#include "app/document_formats.h"

#include <cstring>
#include <dlfcn.h>

#include "app/replaced_routines.h"

namespace {

using Validate = bool (*)(pappl_client_t*);
using FindFilter = void* (*)(pappl_system_t*, const char*, const char*);

// Formats a printer may take, as the message names them.
struct KnownFormat {
  const char* type;
  const char* name;
};
constexpr KnownFormat kKnownFormats[] = {
    {"image/pwg-raster", "PWG raster"},     {"image/urf", "Apple raster (URF)"},
    {"application/pdf", "PDF"},             {"image/png", "PNG"},
    {"image/jpeg", "JPEG"},                 {"application/vnd.kq212", "KQ212 commands"},
};

// Whether libpappl has a filter from one format to another.
bool HasFilter(pappl_system_t* system, const char* from, const char* to)
{
  static const FindFilter find =
      reinterpret_cast<FindFilter>(dlsym(RTLD_DEFAULT, "_papplSystemFindMIMEFilter"));
  return find != nullptr && find(system, from, to) != nullptr;
}

}  // namespace

bool PrinterTakesFormat(pappl_printer_t* printer, const char* format)
{
  if (format == nullptr)
    return false;
  if (std::strcmp(format, "image/pwg-raster") == 0 || std::strcmp(format, "image/urf") == 0)
    return true;
  pappl_pr_driver_data_t driver{};
  papplPrinterGetDriverData(printer, &driver);
  if (driver.format != nullptr && std::strcmp(format, driver.format) == 0)
    return true;
  pappl_system_t* system = papplPrinterGetSystem(printer);
  return (driver.format != nullptr && HasFilter(system, format, driver.format)) ||
         HasFilter(system, format, "image/pwg-raster");
}

std::string FormatNotTakenMessage(pappl_printer_t* printer, const char* format)
{
  std::string taken;
  for (const KnownFormat& known : kKnownFormats) {
    if (!PrinterTakesFormat(printer, known.type))
      continue;
    if (!taken.empty())
      taken += ", ";
    taken += known.name;
  }
  const bool untyped = format == nullptr || std::strcmp(format, "application/octet-stream") == 0;
  const std::string what = untyped ? std::string("Documents whose format cannot be recognised")
                                   : "Documents of type '" + std::string(format) + "'";
  return what + " cannot be printed: the printer takes " + taken +
         ". Print other documents through a CUPS queue (lpadmin -m everywhere), which converts "
         "them.";
}

void DropDocumentData(pappl_client_t* client)
{
  using FlushDocumentData = void (*)(pappl_client_t*);
  static const FlushDocumentData flush =
      reinterpret_cast<FlushDocumentData>(dlsym(RTLD_DEFAULT, "_papplClientFlushDocumentData"));
  if (flush != nullptr)
    flush(client);
  else
    httpFlush(papplClientGetHTTP(client));
}

bool RefuseUntakenDocument(pappl_client_t* client, pappl_job_t* job)
{
  pappl_printer_t* printer = papplJobGetPrinter(job);
  const char* format = papplJobGetFormat(job);
  if (PrinterTakesFormat(printer, format))
    return false;
  DropDocumentData(client);
  const std::string message = FormatNotTakenMessage(printer, format);
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
  papplJobSetMessage(job, "%s", message.c_str());
  papplJobCancel(job);
  ipp_t* response = papplClientRespondIPP(client, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED,
                                          "%s", message.c_str());
  if (response != nullptr && format != nullptr)
    ippAddString(response, IPP_TAG_UNSUPPORTED_GROUP, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 format);
  return true;
}

// PAPPL's check of a request's document attributes, then the format's.
extern "C" __attribute__((visibility("default"))) bool _papplJobValidateDocumentAttributes(
    pappl_client_t* client)
{
  static const Validate real =
      reinterpret_cast<Validate>(dlsym(RTLD_NEXT, "_papplJobValidateDocumentAttributes"));
  if (real == nullptr || !real(client))
    return false;
  const ipp_op_t op = papplClientGetOperation(client);
  if (op != IPP_OP_PRINT_JOB && op != IPP_OP_SEND_DOCUMENT && op != IPP_OP_VALIDATE_JOB &&
      op != IPP_OP_VALIDATE_DOCUMENT)
    return true;
  pappl_printer_t* printer = papplClientGetPrinter(client);
  ipp_attribute_t* attr =
      ippFindAttribute(papplClientGetRequest(client), "document-format", IPP_TAG_MIMETYPE);
  const char* format = attr != nullptr ? ippGetString(attr, 0, nullptr) : nullptr;
  // Typed from its data later, and checked then.
  if (printer == nullptr || format == nullptr ||
      std::strcmp(format, "application/octet-stream") == 0 || PrinterTakesFormat(printer, format))
    return true;
  const std::string message = FormatNotTakenMessage(printer, format);
  papplLogClient(client, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
  ipp_t* response =
      papplClientRespondIPP(client, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED, "%s",
                            message.c_str());
  if (response != nullptr)
    ippAddString(response, IPP_TAG_UNSUPPORTED_GROUP, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 format);
  return false;
}
