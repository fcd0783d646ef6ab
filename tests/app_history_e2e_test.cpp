// A long run: 2,000 one-label jobs from 4 clients, one connection each, on
// two printers, while another client asks for the first printer's
// attributes over and over, as CUPS and phones do, one connection each.
// Each printer keeps at most its cap of finished jobs (100: PAPPL 1.3.1
// kept every job younger than a minute), a Get-Printer-Attributes late in
// the run costs what it cost early on (medians, by a generous ratio; ctest
// runs this test alone, so that other tests' load falls in no quarter),
// and the state file is written at most about once a second however many
// jobs end.

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bench/app_pwg_raster.h"
#include "tests/support/app_server.h"
#include "tests/support/run_process.h"

namespace {

constexpr int kClients = 4;
constexpr int kJobs = 2000;
constexpr const char* kPrinters[] = {"a", "b"};
// PAPPL's cap of finished jobs kept per printer (papplPrinterGetMaxCompletedJobs).
constexpr int kHistoryCap = 100;
// How much slower the last quarter's median request may be than the first's:
// generous, for a machine whose load changes during the run (the server
// before the history was capped took 7x as long).
constexpr double kSlowdownAllowed = 3.0;
constexpr const char* kStateName = "kq212-printer-app.state";

// One Get-Printer-Attributes: how far the run was when it was sent, and
// how long its answer took.
struct Sample {
  int jobsDone = 0;
  double milliseconds = 0;
};

// Asks for every attribute of the printer; false when the request fails.
bool AskPrinterAttributes(http_t* http, const AppServer& server, const char* printer)
{
  const std::string uri = PrinterUri(server, printer);
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "poll");
  Ipp response(cupsDoRequest(http, request, ("/ipp/print/" + std::string(printer)).c_str()));
  return response && ippGetStatusCode(response.get()) <= IPP_STATUS_OK_CONFLICTING;
}

// How many finished jobs the printer still lists (Get-Jobs, completed), or -1.
int FinishedJobsListed(const AppServer& server, const char* printer)
{
  const Http http = ConnectToServer(server);
  if (!http)
    return -1;
  const std::string uri = PrinterUri(server, printer);
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "poll");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "completed");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "job-id");
  Ipp response(cupsDoRequest(http.get(), request, ("/ipp/print/" + std::string(printer)).c_str()));
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
    return -1;
  int count = 0;
  for (ipp_attribute_t* a = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER); a;
       a = ippFindNextAttribute(response.get(), "job-id", IPP_TAG_INTEGER))
    ++count;
  return count;
}

// The median of the samples' times whose jobsDone lies in [from, to).
double MedianBetween(const std::vector<Sample>& samples, int from, int to, size_t& count)
{
  std::vector<double> times;
  for (const Sample& s : samples)
    if (s.jobsDone >= from && s.jobsDone < to)
      times.push_back(s.milliseconds);
  count = times.size();
  if (times.empty())
    return 0;
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

// How many times a file named name was written in the folder watched by fd
// (inotify, non-blocking) since the last call: written in place and closed,
// or renamed into place.
int WritesOf(int fd, const char* name)
{
  int writes = 0;
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0)
      return writes;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & (IN_MOVED_TO | IN_CLOSE_WRITE)) != 0 && event->len > 0 && std::strcmp(event->name, name) == 0)
        ++writes;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

TEST(AppHistory, TwoThousandJobsKeepTheCapAndRequestsCostTheSame)
{
  const std::string dir = MakeTempDir();
  AppServer server;
  std::string error;
  ASSERT_TRUE(StartAppServer(server, dir, error)) << error;
  for (const char* printer : kPrinters)
    ASSERT_TRUE(AddFilePrinter(server, printer, "kq212_203dpi", dir + "/" + printer, error))
        << error;
  PwgPageKind label;
  label.width = 2540;
  label.length = 1270;
  const std::string raster = dir + "/label.pwg";
  ASSERT_TRUE(WritePwgRaster(raster, label, 1));

  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, server.stateDir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  WritesOf(watch, kStateName);
  const auto start = std::chrono::steady_clock::now();

  std::atomic<int> nextJob{0}, jobsDone{0}, failures{0};
  std::atomic<bool> running{true};
  std::vector<Sample> samples;
  std::mutex errorMutex;
  std::string firstError;
  const auto noteFailure = [&](const char* what) {
    const std::lock_guard<std::mutex> lock(errorMutex);
    if (failures++ == 0)
      firstError = std::string(what) + ": " + cupsLastErrorString();
  };
  // Each request on a connection of its own, as a client that polls now and
  // then makes it: the server's accept loop is part of its cost.
  std::thread poller([&] {
    while (running) {
      const int done = jobsDone;
      const auto sent = std::chrono::steady_clock::now();
      const Http http = ConnectToServer(server);
      if (!http || !AskPrinterAttributes(http.get(), server, kPrinters[0])) {
        noteFailure("Get-Printer-Attributes");
        continue;
      }
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - sent;
      samples.push_back({done, took.count()});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&] {
      for (int job = nextJob++; job < kJobs; job = nextJob++) {
        // A raster is printed as it arrives: the answer comes once it printed.
        if (SubmitDocument(server, kPrinters[job % 2], raster, "image/pwg-raster",
                           "job" + std::to_string(job)) == 0)
          noteFailure("Print-Job");
        ++jobsDone;
      }
    });
  for (std::thread& client : clients)
    client.join();
  running = false;
  poller.join();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const int saves = WritesOf(watch, kStateName);
  close(watch);

  EXPECT_EQ(failures, 0) << firstError;
  size_t firstCount = 0, lastCount = 0;
  const double first = MedianBetween(samples, 0, kJobs / 4, firstCount);
  const double last = MedianBetween(samples, kJobs - kJobs / 4, kJobs + 1, lastCount);
  RecordProperty("first_quarter_median_ms", std::to_string(first));
  RecordProperty("last_quarter_median_ms", std::to_string(last));
  std::printf("Get-Printer-Attributes median: first quarter %.2f ms (%zu), last quarter %.2f ms "
              "(%zu); %d jobs in %.1f s; the state file written %d times\n",
              first, firstCount, last, lastCount, kJobs, elapsed.count(), saves);
  ASSERT_GE(firstCount, 10u);
  ASSERT_GE(lastCount, 10u);
  EXPECT_LE(last, kSlowdownAllowed * first)
      << "Get-Printer-Attributes got slower as the history grew";

  for (const char* printer : kPrinters) {
    const int listed = FinishedJobsListed(server, printer);
    EXPECT_GT(listed, 0) << printer;
    EXPECT_LE(listed, kHistoryCap) << printer << " keeps more finished jobs than its cap";
  }
  // About once a second, with room for the writes before each answer.
  EXPECT_GT(saves, 0);
  EXPECT_LE(saves, static_cast<int>(elapsed.count()) + 3) << "the state is saved for every job";

  ASSERT_TRUE(StopAppServer(server));
  // The state file holds no more jobs than the printers' caps.
  const std::string state = ReadFile(server.stateDir + "/" + kStateName);
  size_t jobsSaved = 0;
  for (size_t at = state.find("\nJob "); at != std::string::npos; at = state.find("\nJob ", at + 1))
    ++jobsSaved;
  EXPECT_GT(jobsSaved, 0u);
  EXPECT_LE(jobsSaved, std::size(kPrinters) * kHistoryCap);
  RemoveTree(dir);
}

}  // namespace
