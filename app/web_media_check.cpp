// The Media page refuses a custom size beyond the printer's limits.
//
// PAPPL 1.3.1's Media page answers "Changes saved." to a custom size
// outside the driver's range and saves nothing. The page's own script
// (web_checks.cpp) stops such a form in the browser; this is the server's
// check, for forms sent without it. libpappl serves the page with
// _papplPrinterWebMedia and reads its form with papplClientGetForm, both
// called through its symbol table; the definitions below, exported by the
// executable, read the form first: a form with a size outside the limits
// gets a page that says what is wrong, and nothing is changed; any other
// form is handed to PAPPL's own page, whose papplClientGetForm then gets
// the form already read. No public route gives the same: the page is
// PAPPL's own, added with the printer, and no callback sees its form before
// PAPPL acts on it.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include <pappl/pappl.h>

#include "app/replaced_routines.h"
#include "settings/page_sizes.h"

namespace {

using WebPage = void (*)(pappl_client_t*, pappl_printer_t*);
using GetForm = int (*)(pappl_client_t*, cups_option_t**);

// The form read on this thread for PAPPL's page, while it runs.
struct ReadForm {
  bool held = false;
  int count = 0;
  cups_option_t* options = nullptr;
};
thread_local ReadForm t_form;

// libpappl's own papplClientGetForm.
int RealGetForm(pappl_client_t* client, cups_option_t** form)
{
  static const GetForm real = reinterpret_cast<GetForm>(dlsym(RTLD_NEXT, "papplClientGetForm"));
  if (real == nullptr) {
    *form = nullptr;
    return 0;
  }
  return real(client, form);
}

// One side of a custom size in millimetres, for a person.
std::string Millimetres(int hundredths)
{
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", hundredths / 100.0);
  return text;
}

// What is wrong with the form's custom sizes, or "" when nothing is.
std::string CustomSizeProblem(int count, cups_option_t* form)
{
  for (int source = 0; source < 16; ++source) {
    const std::string name = "ready" + std::to_string(source);
    const char* size = cupsGetOption((name + "-size").c_str(), count, form);
    if (size == nullptr || std::strcmp(size, "custom") != 0)
      continue;
    const char* units = cupsGetOption((name + "-custom-units").c_str(), count, form);
    const bool mm = units != nullptr && std::strcmp(units, "mm") == 0;
    const struct {
      const char* side;
      const char* field;
      int max;
    } sides[] = {{"width", "-custom-width", kMaxLabelWidth},
                 {"length", "-custom-length", kMaxLabelLength}};
    for (const auto& side : sides) {
      const char* text = cupsGetOption((name + side.field).c_str(), count, form);
      char* end = nullptr;
      const double value = text != nullptr ? std::strtod(text, &end) : 0.0;
      if (text == nullptr || end == text || !std::isfinite(value))
        return std::string("The custom ") + side.side + " is missing. Nothing was saved.";
      // Hundredths of millimetres, with one of slack for rounding.
      const double hundredths = value * (mm ? 100.0 : 2540.0);
      if (hundredths < kMinLabelSide - 1 || hundredths > side.max + 1)
        return std::string("The custom ") + side.side + ", " + text + (mm ? " mm" : " in") +
               ", is outside what the printer takes: " + Millimetres(kMinLabelSide) + " to " +
               Millimetres(side.max) + " mm. Nothing was saved.";
    }
  }
  return "";
}

// Sends the Media page's answer to a refused form: what is wrong, and the
// way back to the page.
void ShowRefusal(pappl_client_t* client, pappl_printer_t* printer, const std::string& why)
{
  char path[256];
  papplPrinterGetPath(printer, "media", path, sizeof path);
  papplClientHTMLPrinterHeader(client, printer, "Media", 0, nullptr, nullptr);
  papplClientHTMLPuts(client, "<div class=\"row\"><div class=\"col-12\"><div class=\"banner\" "
                              "id=\"media-problem\">");
  papplClientHTMLEscape(client, why.c_str(), 0);
  papplClientHTMLPrintf(client, "</div><p><a class=\"btn\" href=\"%s\">Back to Media</a></p>"
                                "</div></div>\n", path);
  papplClientHTMLPrinterFooter(client);
}

}  // namespace

// The client's form: the one already read on this thread, or read now.
extern "C" __attribute__((visibility("default"))) int papplClientGetForm(pappl_client_t* client,
                                                                         cups_option_t** form)
{
  if (!t_form.held)
    return RealGetForm(client, form);
  // A copy: the caller frees what it gets.
  *form = nullptr;
  int count = 0;
  for (int i = 0; i < t_form.count; ++i)
    count = cupsAddOption(t_form.options[i].name, t_form.options[i].value, count, form);
  return count;
}

// The Media page, with the form's custom sizes checked first.
extern "C" __attribute__((visibility("default"))) void _papplPrinterWebMedia(
    pappl_client_t* client, pappl_printer_t* printer)
{
  static const WebPage real = reinterpret_cast<WebPage>(dlsym(RTLD_NEXT, "_papplPrinterWebMedia"));
  if (real == nullptr)
    return;
  if (papplClientGetMethod(client) != HTTP_STATE_POST || t_form.held) {
    real(client, printer);
    return;
  }
  ReadForm read;
  read.count = RealGetForm(client, &read.options);
  const std::string why = CustomSizeProblem(read.count, read.options);
  // A refusal is shown only to whom PAPPL's page would answer: authorized
  // (papplClientHTMLAuthorize has answered anyone else), with the page's
  // own form.
  if (!why.empty() && !papplClientHTMLAuthorize(client)) {
    cupsFreeOptions(read.count, read.options);
    return;
  }
  if (!why.empty() && papplClientIsValidForm(client, read.count, read.options)) {
    papplLogClient(client, PAPPL_LOGLEVEL_INFO, "Media not saved: %s", why.c_str());
    ShowRefusal(client, printer, why);
    cupsFreeOptions(read.count, read.options);
    return;
  }
  read.held = true;
  t_form = read;
  real(client, printer);
  t_form = ReadForm{};
  cupsFreeOptions(read.count, read.options);
}
