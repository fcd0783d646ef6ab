// What Get-Printer-Attributes and Get-Printers answer, where PAPPL 1.3.1
// answers wrong.
//
// print-speed-default: a client sets the default with print-speed-default
// (Set-Printer-Attributes, or the web page), and PAPPL 1.3.1 keeps it, but
// reports it named printer-speed-default alone: a client asking for
// print-speed-default learns nothing.
//
// printer-id: PAPPL 1.3.1 records a printer's printer-id attribute before
// it gives the printer its id, so a printer added since the server started
// reports printer-id 0 until the next restart. The application's own
// "delete" sub-command looks the printer up by that id, and refused
// ("Unable to get information for printer: successful-ok").
//
// Both are put right in the answer itself, as it is about to be sent
// (papplClientRespond, app/change_answer.cpp), from the printer's public
// driver data and id: no lock is held then, and the values are the ones
// the printer holds at that moment, so that an answer that follows a change
// carries it.

#include "app/printer_attributes_report.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#ifndef KQ212_WITHOUT_REPLACED_ROUTINES
namespace {

constexpr char kSpeedDefault[] = "print-speed-default";

// The attributes a request asks for (null: all of them).
using Requested = std::unique_ptr<cups_array_t, decltype(&cupsArrayDelete)>;

// Whether the client asked for the attribute (or for everything).
bool Asked(cups_array_t* requested, const char* name)
{
  return requested == nullptr || cupsArrayFind(requested, const_cast<char*>(name)) != nullptr;
}

// One printer's group in an answer: its attributes in order.
struct PrinterGroup {
  std::vector<ipp_attribute_t*> attrs;
  pappl_printer_t* printer = nullptr;
  bool endsAnswer = false;  // its last attribute is the answer's last
};

// The printer named name, or null.
pappl_printer_t* PrinterNamed(pappl_system_t* system, const char* name)
{
  struct Search {
    const char* name;
    pappl_printer_t* found;
  } search{name, nullptr};
  papplSystemIteratePrinters(
      system,
      [](pappl_printer_t* printer, void* data) {
        auto* s = static_cast<Search*>(data);
        if (s->found == nullptr && std::strcmp(papplPrinterGetName(printer), s->name) == 0)
          s->found = printer;
      },
      &search);
  return search.found;
}

// The printer a Get-Printers group describes, by its name or its URI; null
// when the group holds neither.
pappl_printer_t* GroupPrinter(pappl_system_t* system, const PrinterGroup& group)
{
  for (ipp_attribute_t* attr : group.attrs) {
    const char* name = ippGetName(attr);
    if (std::strcmp(name, "printer-name") == 0)
      return PrinterNamed(system, ippGetString(attr, 0, nullptr));
  }
  for (ipp_attribute_t* attr : group.attrs) {
    if (std::strcmp(ippGetName(attr), "printer-uri-supported") != 0)
      continue;
    char scheme[32], userpass[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, ippGetString(attr, 0, nullptr), scheme, sizeof scheme,
                        userpass, sizeof userpass, host, sizeof host, &port, resource,
                        sizeof resource) >= HTTP_URI_STATUS_OK)
      return papplSystemFindPrinter(system, resource, 0, nullptr);
  }
  return nullptr;
}

// Gives the groups that name no printer theirs by position: a Get-Printers
// answer that leaves no printer out lists them all, in the system's order.
void ByPosition(pappl_system_t* system, ipp_t* request, std::vector<PrinterGroup>& groups)
{
  if (std::all_of(groups.begin(), groups.end(),
                  [](const PrinterGroup& group) { return group.printer != nullptr; }))
    return;
  for (const char* filter : {"first-index", "limit", "printer-ids", "which-printers",
                             "printer-geo-location", "printer-location", "printer-service-type"})
    if (ippFindAttribute(request, filter, IPP_TAG_ZERO) != nullptr)
      return;
  std::vector<pappl_printer_t*> printers;
  papplSystemIteratePrinters(
      system,
      [](pappl_printer_t* printer, void* data) {
        static_cast<std::vector<pappl_printer_t*>*>(data)->push_back(printer);
      },
      &printers);
  if (printers.size() != groups.size())
    return;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].printer != nullptr && groups[i].printer != printers[i])
      return;  // not in the system's order after all
  }
  for (std::size_t i = 0; i < groups.size(); ++i)
    groups[i].printer = printers[i];
}

// The answer's printer groups, in order.
std::vector<PrinterGroup> PrinterGroups(ipp_t* response)
{
  std::vector<PrinterGroup> groups;
  bool open = false;
  for (ipp_attribute_t* attr = ippFirstAttribute(response); attr != nullptr;
       attr = ippNextAttribute(response)) {
    if (ippGetName(attr) == nullptr || ippGetGroupTag(attr) != IPP_TAG_PRINTER) {
      open = false;
      continue;
    }
    if (!open)
      groups.emplace_back();
    open = true;
    groups.back().attrs.push_back(attr);
  }
  if (!groups.empty())
    groups.back().endsAnswer = open;
  return groups;
}

// Puts the printer's own id in the group's printer-id.
void CorrectPrinterId(ipp_t* response, const PrinterGroup& group)
{
  for (ipp_attribute_t* attr : group.attrs) {
    if (std::strcmp(ippGetName(attr), "printer-id") != 0)
      continue;
    const int id = papplPrinterGetID(group.printer);
    if (ippGetInteger(attr, 0) != id)
      ippSetInteger(response, &attr, 0, id);
    return;
  }
}

// Whether the group already holds the attribute.
bool Holds(const PrinterGroup& group, const char* name)
{
  for (ipp_attribute_t* attr : group.attrs)
    if (std::strcmp(ippGetName(attr), name) == 0)
      return true;
  return false;
}

// The printer's speed default as its driver data holds it now.
int SpeedDefault(pappl_printer_t* printer)
{
  pappl_pr_driver_data_t driver{};
  papplPrinterGetDriverData(printer, &driver);
  return driver.speed_default;
}

// Adds print-speed-default at the end of each group in need (need[i]):
// libcups appends only, so the answer's attributes are copied out and back,
// the new ones in their places.
void AddSpeedDefaults(ipp_t* response, const std::vector<PrinterGroup>& groups,
                      const std::vector<bool>& need)
{
  std::unique_ptr<ipp_t, decltype(&ippDelete)> copy(ippNew(), ippDelete);
  if (!copy)
    return;
  std::size_t next = 0;  // the group whose last attribute is looked for
  for (ipp_attribute_t* attr = ippFirstAttribute(response); attr != nullptr;
       attr = ippNextAttribute(response)) {
    ippCopyAttribute(copy.get(), attr, 0);
    while (next < groups.size() && attr == groups[next].attrs.back()) {
      if (need[next])
        ippAddInteger(copy.get(), IPP_TAG_PRINTER, IPP_TAG_INTEGER, kSpeedDefault,
                      SpeedDefault(groups[next].printer));
      ++next;
    }
  }
  while (ipp_attribute_t* attr = ippFirstAttribute(response))
    ippDeleteAttribute(response, attr);
  ippCopyAttributes(response, copy.get(), 0, nullptr, nullptr);
}

}  // namespace
#endif

size_t CorrectPrinterReport(pappl_client_t* client, size_t length)
{
#ifdef KQ212_WITHOUT_REPLACED_ROUTINES
  (void)client;
  return length;
#else
  ipp_t* request = papplClientGetRequest(client);
  ipp_t* response = papplClientGetResponse(client);
  if (request == nullptr || response == nullptr ||
      ippGetStatusCode(response) > IPP_STATUS_OK_EVENTS_COMPLETE)
    return length;
  const ipp_op_t op = ippGetOperation(request);
  if (op != IPP_OP_GET_PRINTER_ATTRIBUTES && op != IPP_OP_GET_PRINTERS)
    return length;

  std::vector<PrinterGroup> groups = PrinterGroups(response);
  pappl_system_t* system = papplClientGetSystem(client);
  if (op == IPP_OP_GET_PRINTER_ATTRIBUTES) {
    for (PrinterGroup& group : groups)
      group.printer = papplClientGetPrinter(client);
  } else {
    for (PrinterGroup& group : groups)
      group.printer = GroupPrinter(system, group);
    ByPosition(system, request, groups);
  }
  const Requested requested(ippCreateRequestedArray(request), cupsArrayDelete);
  const bool askedId = Asked(requested.get(), "printer-id");
  const bool askedSpeed = Asked(requested.get(), kSpeedDefault);
  std::vector<bool> need(groups.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].printer == nullptr)
      continue;
    if (askedId)
      CorrectPrinterId(response, groups[i]);
    need[i] = askedSpeed && !Holds(groups[i], kSpeedDefault);
    any = any || need[i];
  }
  if (!any)
    return length;
  if (std::count(need.begin(), need.end(), true) == 1 && need.back() && groups.back().endsAnswer) {
    // Get-Printer-Attributes: the one group is last, and is added to.
    ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_INTEGER, kSpeedDefault,
                  SpeedDefault(groups.back().printer));
  } else {
    AddSpeedDefaults(response, groups, need);
  }
  return ippLength(response);
#endif
}
