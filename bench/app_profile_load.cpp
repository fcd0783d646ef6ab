// app-profile-load: many printers printing at once, for profiling the printer
// application. One client per printer sends one-label jobs, one connection
// each, for a while; another client asks for the first printer's
// attributes every 20 ms, one connection each, as CUPS and phones poll.
//   app-profile-load PORT PRINTER-PREFIX PRINTERS SECONDS DOCUMENT [keep]
// With "keep", each printer's client sends all its jobs on one connection.
// Prints jobs/s over the run and the Get-Printer-Attributes median and
// worst, in ms.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <cups/cups.h>

namespace {

using Clock = std::chrono::steady_clock;

// A connection to the server on 127.0.0.1, or null.
http_t* Connect(int port)
{
  return httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000,
                      nullptr);
}

// The printer's URI and resource path.
std::string Uri(int port, const std::string& printer)
{
  return "ipp://localhost:" + std::to_string(port) + "/ipp/print/" + printer;
}

// Sends one PWG raster job on http, or on a connection of its own when
// http is null; true when it was taken.
bool PrintOnce(http_t* kept, int port, const std::string& printer, const char* document)
{
  http_t* http = kept != nullptr ? kept : Connect(port);
  if (http == nullptr)
    return false;
  ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               Uri(port, printer).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "load");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               "image/pwg-raster");
  ipp_t* response =
      cupsDoFileRequest(http, request, ("/ipp/print/" + printer).c_str(), document);
  const bool taken = response != nullptr && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING;
  ippDelete(response);
  if (kept == nullptr)
    httpClose(http);
  return taken;
}

// Asks for every attribute of the printer on a connection of its own;
// true when it was answered.
bool AskAttributes(int port, const std::string& printer)
{
  http_t* http = Connect(port);
  if (http == nullptr)
    return false;
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               Uri(port, printer).c_str());
  ipp_t* response = cupsDoRequest(http, request, ("/ipp/print/" + printer).c_str());
  const bool answered = response != nullptr && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING;
  ippDelete(response);
  httpClose(http);
  return answered;
}

}  // namespace

// Runs the clients and prints what they measured.
int main(int argc, char* argv[])
{
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: app-profile-load PORT PRINTER-PREFIX PRINTERS SECONDS DOCUMENT [keep]\n");
    return 1;
  }
  const int port = std::atoi(argv[1]);
  const std::string prefix = argv[2];
  const int printers = std::atoi(argv[3]);
  const double seconds = std::atof(argv[4]);
  const char* document = argv[5];
  const bool keep = argc == 7 && std::string(argv[6]) == "keep";
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);

  std::atomic<long> jobs{0}, failures{0};
  std::vector<std::thread> clients;
  for (int p = 0; p < printers; ++p)
    clients.emplace_back([&, p] {
      const std::string printer = prefix + std::to_string(p);
      http_t* kept = keep ? Connect(port) : nullptr;
      while (Clock::now() < end)
        (PrintOnce(kept, port, printer, document) ? jobs : failures)++;
      httpClose(kept);
    });
  std::vector<double> times;
  while (Clock::now() < end) {
    const auto sent = Clock::now();
    if (AskAttributes(port, prefix + "0"))
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    else
      ++failures;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (std::thread& client : clients)
    client.join();
  std::sort(times.begin(), times.end());
  const double median = times.empty() ? 0 : times[times.size() / 2];
  const double worst = times.empty() ? 0 : times.back();
  std::printf("printers %d jobs/s %.1f get-printer-attributes median %.1f ms worst %.1f ms "
              "(%zu asked) failures %ld\n",
              printers, static_cast<double>(jobs) / seconds, median, worst, times.size(),
              static_cast<long>(failures));
  return failures == 0 ? 0 : 1;
}
