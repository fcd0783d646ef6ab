// PAPPL 1.3.1's own status sub-command prints a state that never changed
// as "since Thu, 01 Jan 1970", glues the reasons to the date ("GMTpaused."),
// and answers a printer the server does not have as idle, with exit status
// 0; this one is used in its place.

#include "app/status_command.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include <cups/cups.h>

namespace {

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};

// The time of a dateTime attribute, or 0.
time_t DateOf(ipp_t* response, const char* name)
{
  ipp_attribute_t* attr = ippFindAttribute(response, name, IPP_TAG_DATE);
  return attr != nullptr ? ippDateToTime(ippGetDate(attr, 0)) : 0;
}

// The integer or enum value of an attribute, or 0.
int IntegerOf(ipp_t* response, const char* name)
{
  ipp_attribute_t* attr = ippFindAttribute(response, name, IPP_TAG_ZERO);
  return attr != nullptr ? ippGetInteger(attr, 0) : 0;
}

}  // namespace

int ShowStatus(const std::string& socketPath, const std::string& printer)
{
  std::unique_ptr<http_t, HttpCloser> http(httpConnect2(
      socketPath.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr));
  if (!http) {
    std::puts("Server is not running.");
    return 0;
  }
  const bool system = printer.empty();
  const std::string prefix = system ? "system" : "printer";
  ipp_t* request = ippNewRequest(system ? IPP_OP_GET_SYSTEM_ATTRIBUTES : IPP_OP_GET_PRINTER_ATTRIBUTES);
  const std::string uri = system ? "ipp://localhost/ipp/system" : "ipp://localhost/ipp/print/" + printer;
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, system ? "system-uri" : "printer-uri",
               nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  const std::string names[] = {prefix + "-state", prefix + "-state-change-date-time",
                               prefix + "-state-reasons", prefix + "-up-time",
                               prefix + "-current-time"};
  const char* requested[5];
  for (int i = 0; i < 5; ++i)
    requested[i] = names[i].c_str();
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 5, nullptr,
                requested);
  std::unique_ptr<ipp_t, IppDeleter> response(
      cupsDoRequest(http.get(), request, system ? "/ipp/system" : ("/ipp/print/" + printer).c_str()));
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) {
    if (!system && ippGetStatusCode(response.get()) == IPP_STATUS_ERROR_NOT_FOUND)
      std::fprintf(stderr, "kq212-printer-app: The server has no printer named '%s'.\n",
                   printer.c_str());
    else
      std::fprintf(stderr, "kq212-printer-app: Unable to get the %s's state: %s\n",
                   system ? "server" : "printer", cupsLastErrorString());
    return 1;
  }
  const char* state = ippEnumString("printer-state", IntegerOf(response.get(), names[0].c_str()));
  // A state that never changed has held since the server started.
  time_t since = DateOf(response.get(), names[1].c_str());
  if (since <= 0) {
    const time_t now = DateOf(response.get(), names[4].c_str());
    since = (now > 0 ? now : time(nullptr)) - IntegerOf(response.get(), names[3].c_str());
  }
  std::string reasons;
  ipp_attribute_t* attr = ippFindAttribute(response.get(), names[2].c_str(), IPP_TAG_KEYWORD);
  for (int i = 0; attr != nullptr && i < ippGetCount(attr); ++i) {
    const char* reason = ippGetString(attr, i, nullptr);
    if (reason == nullptr || std::string(reason) == "none")
      continue;
    reasons += (reasons.empty() ? ": " : ", ") + std::string(reason);
  }
  char date[256];
  std::printf("Running, %s since %s%s.\n", state, httpGetDateString2(since, date, sizeof date),
              reasons.c_str());
  return 0;
}
