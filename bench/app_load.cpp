// app-load: the IPP client side of the printer application's benchmark.
//
//   app-load port
//       prints a TCP port of 127.0.0.1 that is free now, for a server to take
//   app-load photo OUT.png
//       writes a 4 x 6 in photograph-like RGB PNG (300 dpi, smooth colours
//       with grain), the kind of picture a phone sends to a label printer
//   app-load batch URI FILE FORMAT COUNT
//       sends COUNT Print-Job requests for FILE at once, one connection each
//       and each job named apart, then asks for their states every 10 ms until every job has ended;
//       prints the seconds from the first request to the last job's end
//   app-load sequence URI FILE COUNT WINDOW
//       sends COUNT Print-Job requests one after the other, a new connection
//       for each; prints the jobs/s of the first WINDOW jobs and of the last
//   app-load printers HOST:PORT FILE SECONDS PRINTER...
//       one client per printer sends one-connection Print-Job requests back
//       to back for SECONDS, while another asks the first printer for its
//       attributes every 50 ms on a new connection; prints the jobs/s of all
//       printers together and the median and largest Get-Printer-Attributes
//       time in ms
//
// Batch jobs go with document-format FORMAT (image/png, image/pwg-raster),
// the others as image/pwg-raster. A request that fails makes the command
// exit 1 with what the server said.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cups/cups.h>
#include <png.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;
struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The parts of a printer's ipp:// URI that a request needs.
struct Target {
  std::string uri;
  std::string host;
  int port = 0;
  std::string resource;
};

// Splits an ipp:// URI; false when it is not one.
bool ParseTarget(const std::string& uri, Target& target)
{
  char scheme[32], user[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user, sizeof user, host,
                      sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK ||
      std::strcmp(scheme, "ipp") != 0)
    return false;
  target = {uri, host, port, resource};
  return true;
}

// A new plain HTTP connection to the target's server, or null.
Http Connect(const Target& target)
{
  return Http(httpConnect2(target.host.c_str(), target.port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1,
                           30000, nullptr));
}

// Seconds since start.
double Since(Clock::time_point start)
{
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sends one Print-Job for file on a connection of its own, named name.
// Returns the job id, or 0 with what went wrong in error.
int PrintJob(const Target& target, const std::string& file, const std::string& format,
             const std::string& name, std::string& error)
{
  Http http = Connect(target);
  if (!http) {
    error = "cannot connect to " + target.uri;
    return 0;
  }
  ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, target.uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "bench");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format.c_str());
  Ipp response(cupsDoFileRequest(http.get(), request, target.resource.c_str(), file.c_str()));
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING) {
    error = std::string("Print-Job: ") + cupsLastErrorString();
    return 0;
  }
  const int id = ippGetInteger(ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER), 0);
  if (id <= 0)
    error = "Print-Job: no job-id in the response";
  return id;
}

// The job's state (IPP_JSTATE_*), or 0 when it cannot be had.
int JobState(http_t* http, const Target& target, int id)
{
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, target.uri.c_str());
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "bench");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
  Ipp response(cupsDoRequest(http, request, target.resource.c_str()));
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
    return 0;
  return ippGetInteger(ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM), 0);
}

// One Get-Printer-Attributes on a new connection; its time in ms, or -1.
double TimePrinterAttributes(const Target& target)
{
  const Clock::time_point start = Clock::now();
  Http http = Connect(target);
  if (!http)
    return -1;
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, target.uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "bench");
  Ipp response(cupsDoRequest(http.get(), request, target.resource.c_str()));
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
    return -1;
  return Since(start) * 1000;
}

// The median of values (sorted in place); 0 for none.
double Median(std::vector<double>& values)
{
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The next value of a xorshift generator: grain that is the same every run.
std::uint32_t NextRandom(std::uint32_t& state)
{
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// Writes the photograph-like PNG; exit status.
int WritePhoto(const char* path)
{
  constexpr unsigned kWidth = 1200, kHeight = 1800;  // 4 x 6 in at 300 dpi
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "wb"));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!file || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fprintf(stderr, "app-load: cannot write %s\n", path);
    return 1;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);  // 300 dpi
  png_write_info(png, info);
  std::vector<unsigned char> row(kWidth * 3);
  std::uint32_t seed = 2463534242u;
  for (unsigned y = 0; y < kHeight; ++y) {
    for (unsigned x = 0; x < kWidth; ++x) {
      // A sky over a darker ground, a round subject in the middle, grain.
      const int dx = static_cast<int>(x) - 600, dy = static_cast<int>(y) - 1000;
      const bool subject = dx * dx + dy * dy < 350 * 350;
      const int grain = static_cast<int>(NextRandom(seed) % 17) - 8;
      int r = subject ? 200 - dy / 8 : (y < 900 ? 120 + static_cast<int>(y) / 10 : 90 - static_cast<int>(y - 900) / 12);
      int g = subject ? 120 + dx / 8 : (y < 900 ? 160 + static_cast<int>(y) / 12 : 110 - static_cast<int>(y - 900) / 15);
      int b = subject ? 60 : (y < 900 ? 230 : 50 + static_cast<int>(x) / 30);
      unsigned char* px = &row[3 * x];
      px[0] = static_cast<unsigned char>(std::clamp(r + grain, 0, 255));
      px[1] = static_cast<unsigned char>(std::clamp(g + grain, 0, 255));
      px[2] = static_cast<unsigned char>(std::clamp(b + grain, 0, 255));
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return 0;
}

// Sends count jobs at once and waits for all of them to end; exit status.
int RunBatch(const Target& target, const std::string& file, const std::string& format, int count)
{
  const Clock::time_point start = Clock::now();
  std::vector<int> ids(count, 0);
  std::vector<std::string> errors(count);
  std::vector<std::thread> senders;
  for (int i = 0; i < count; ++i)
    senders.emplace_back([&, i] {
      // Names of their own: a file: device names its files after the job.
      const std::string name = "bench-" + std::to_string(getpid()) + "-" + std::to_string(i + 1);
      ids[i] = PrintJob(target, file, format, name, errors[i]);
    });
  for (std::thread& sender : senders)
    sender.join();
  for (int i = 0; i < count; ++i)
    if (ids[i] == 0) {
      std::fprintf(stderr, "app-load: %s\n", errors[i].c_str());
      return 1;
    }
  Http http = Connect(target);
  if (!http) {
    std::fprintf(stderr, "app-load: cannot connect to %s\n", target.uri.c_str());
    return 1;
  }
  for (int pending = count; pending > 0;) {
    pending = 0;
    for (int i = 0; i < count; ++i) {
      if (ids[i] == 0)
        continue;
      const int state = JobState(http.get(), target, ids[i]);
      if (state == IPP_JSTATE_COMPLETED) {
        ids[i] = 0;
      } else if (state == IPP_JSTATE_ABORTED || state == IPP_JSTATE_CANCELED || state == 0) {
        std::fprintf(stderr, "app-load: job %d ended in state %d\n", ids[i], state);
        return 1;
      } else {
        ++pending;
      }
    }
    if (pending > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Since(start) > 300) {
      std::fprintf(stderr, "app-load: %d jobs unfinished after 300 s\n", pending);
      return 1;
    }
  }
  std::printf("%.4f\n", Since(start));
  return 0;
}

// Sends count jobs one after the other; exit status.
int RunSequence(const Target& target, const std::string& file, int count, int window)
{
  if (window <= 0 || 2 * window > count) {
    std::fprintf(stderr, "app-load: the window must be at most half of the jobs\n");
    return 1;
  }
  std::vector<double> ends;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < count; ++i) {
    std::string error;
    if (PrintJob(target, file, "image/pwg-raster", "bench", error) == 0) {
      std::fprintf(stderr, "app-load: job %d: %s\n", i + 1, error.c_str());
      return 1;
    }
    ends.push_back(Since(start));
  }
  const double first = ends[window - 1];
  const double last = ends[count - 1] - ends[count - 1 - window];
  std::printf("%.2f %.2f\n", window / first, window / last);
  return 0;
}

// Clients on every printer for a while, and a poller of the first; exit status.
int RunPrinters(const std::string& server, const std::string& file, double seconds,
                const std::vector<std::string>& printers)
{
  std::vector<Target> targets;
  for (const std::string& name : printers) {
    Target target;
    if (!ParseTarget("ipp://" + server + "/ipp/print/" + name, target)) {
      std::fprintf(stderr, "app-load: bad server %s\n", server.c_str());
      return 1;
    }
    targets.push_back(target);
  }
  std::atomic<bool> stop{false};
  std::atomic<long> jobs{0};
  std::mutex failure_lock;
  std::string failure;
  std::vector<std::thread> clients;
  const Clock::time_point start = Clock::now();
  for (const Target& target : targets)
    clients.emplace_back([&, target] {
      while (!stop) {
        std::string error;
        if (PrintJob(target, file, "image/pwg-raster", "bench", error) == 0) {
          std::lock_guard<std::mutex> hold(failure_lock);
          failure = error;
          stop = true;
        } else if (Since(start) <= seconds) {
          ++jobs;  // only jobs answered within the time count
        }
      }
    });
  std::vector<double> polls;
  bool poll_failed = false;
  while (Since(start) < seconds && !stop) {
    const Clock::time_point asked = Clock::now();
    const double ms = TimePrinterAttributes(targets[0]);
    if (ms < 0)
      poll_failed = true;
    else
      polls.push_back(ms);
    std::this_thread::sleep_until(asked + std::chrono::milliseconds(50));
  }
  stop = true;
  for (std::thread& client : clients)
    client.join();
  if (!failure.empty() || poll_failed) {
    std::fprintf(stderr, "app-load: %s\n", failure.empty() ? "Get-Printer-Attributes failed" : failure.c_str());
    return 1;
  }
  const double largest = polls.empty() ? 0 : *std::max_element(polls.begin(), polls.end());
  const double median = Median(polls);
  std::printf("%.2f %.2f %.2f\n", static_cast<double>(jobs) / seconds, median, largest);
  return 0;
}

// Prints a port of 127.0.0.1 the kernel gives to a socket bound to port 0;
// exit status.
int PrintFreePort()
{
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (fd >= 0)
    close(fd);
  if (!bound) {
    std::perror("app-load: port");
    return 1;
  }
  std::printf("%d\n", ntohs(address.sin_port));
  return 0;
}

// Prints how the tool is used; exit status 1.
int Usage()
{
  std::fprintf(stderr,
               "usage: app-load port\n"
               "       app-load photo OUT.png\n"
               "       app-load batch URI FILE FORMAT COUNT\n"
               "       app-load sequence URI FILE COUNT WINDOW\n"
               "       app-load printers HOST:PORT FILE SECONDS PRINTER...\n");
  return 1;
}

}  // namespace

// Dispatches to the sub-command named by the first argument.
int main(int argc, char* argv[])
{
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "port" && argc == 2)
    return PrintFreePort();
  if (command == "photo" && argc == 3)
    return WritePhoto(argv[2]);
  if (command == "printers" && argc >= 6)
    return RunPrinters(argv[2], argv[3], std::atof(argv[4]), std::vector<std::string>(argv + 5, argv + argc));
  Target target;
  if (argc > 2 && !ParseTarget(argv[2], target)) {
    std::fprintf(stderr, "app-load: not an ipp:// URI: %s\n", argv[2]);
    return 1;
  }
  if (command == "batch" && argc == 6)
    return RunBatch(target, argv[3], argv[4], std::atoi(argv[5]));
  if (command == "sequence" && argc == 6)
    return RunSequence(target, argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  return Usage();
}
