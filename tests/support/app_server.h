// A kq212-printer-app server of a test's own: its own state directory under
// a temporary folder, a free port on 127.0.0.1, printers added with the
// application's own "add" sub-command, jobs sent with libcups' IPP client.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <cups/cups.h>
#include <sys/types.h>

#include "tests/support/loopback_port.h"
#include "tools/preview/label_stream.h"

struct AppServer {
  std::string dir;        // the test's folder: state/, out/, logs
  std::string stateDir;
  int port = 0;
  pid_t pid = -1;
  std::vector<std::string> options;  // more -o NAME=VALUE for the server, after the usual ones
  std::string address = "127.0.0.1";  // where ConnectToServer connects (IPv4)
  std::string program;  // the server's executable; empty: the application as built
};

// An IPv4 address of this machine that is not loopback, for a client that
// must reach a server listening on every address as another machine
// would; "" when the machine has none.
std::string NonLoopbackAddress();

// Handles of libcups' HTTP and IPP objects.
struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// An HTTP connection to the server at its address (plain unless asked), or null.
Http ConnectToServer(const AppServer& server, http_encryption_t encryption = HTTP_ENCRYPTION_NEVER);

// Starts the server in dir (state in dir/state) and waits until it serves.
// Returns false, with why in error, when it does not come up.
bool StartAppServer(AppServer& server, const std::string& dir, std::string& error);

// Stops the server (SIGTERM, then SIGKILL) and waits for it; true when it
// ended by itself.
bool StopAppServer(AppServer& server);

// Kills the server with SIGKILL, as a crash or a power cut would end it,
// and waits for it.
void KillAppServer(AppServer& server);

// Runs a sub-command of the application against this server; returns its
// exit status and puts its output in out.
int RunAppCommand(const AppServer& server, const std::vector<std::string>& args, std::string& out);

// Adds a printer with a file: device on a directory: PAPPL writes each job
// to a file of its own there, JOBNAME.prn.
bool AddFilePrinter(const AppServer& server, const std::string& name, const std::string& driver,
                    const std::string& deviceDir, std::string& error);

// The printer's IPP URI on this server.
std::string PrinterUri(const AppServer& server, const std::string& name);

// Job attributes added to a Print-Job request: called with the request.
using JobAttributes = void (*)(ipp_t* request, const void* context);

// What became of a job.
struct JobOutcome {
  int id = 0;
  ipp_jstate_t state = IPP_JSTATE_PENDING;
  std::string message;              // job-state-message
  std::vector<std::string> reasons; // job-state-reasons
  int impressionsCompleted = -1;    // job-impressions-completed, -1 when not given
  std::string error;                // why the request or the wait failed, if it did
};

// Sends a Print-Job on http with the document (of format) and the
// attributes that add puts in; false when the request failed, else the
// job's id (0 when none came back) in id.
bool SendPrintJob(http_t* http, const AppServer& server, const std::string& printer,
                  const std::string& document, const std::string& format, const std::string& jobName,
                  JobAttributes add, const void* context, int& id);

// Sends a Print-Job with the document (of format) and the attributes that
// add puts in, then waits until the job is completed, aborted or canceled.
JobOutcome PrintDocument(const AppServer& server, const std::string& printer,
                         const std::string& document, const std::string& format,
                         const std::string& jobName, JobAttributes add, const void* context);

// Sends a Print-Job and returns its job id (0 on failure) without waiting.
int SubmitDocument(const AppServer& server, const std::string& printer, const std::string& document,
                   const std::string& format, const std::string& jobName);

// Cancels a job; true when the server accepted the request.
bool CancelJob(const AppServer& server, const std::string& printer, int job);

// Waits until the job is completed, aborted or canceled (at most 60 s).
JobOutcome WaitForJob(const AppServer& server, const std::string& printer, int job);

// The bytes the file device wrote for a job named jobName in deviceDir
// (jobName of letters and digits).
std::string DeviceOutput(const std::string& deviceDir, const std::string& jobName);

// A printed job's file and its labels, which point into its bytes: neither
// copied nor moved.
struct PrintedJob {
  PrintedJob() = default;
  PrintedJob(const PrintedJob&) = delete;
  PrintedJob& operator=(const PrintedJob&) = delete;
  std::string bytes;
  ParsedStream stream;
};

// Checks that job completed and that the file the device in deviceDir
// wrote for jobName is a well-formed stream of labels labels; fills
// printed. Call with ASSERT_NO_FATAL_FAILURE.
void ExpectPrinted(const AppServer& server, const JobOutcome& job, const std::string& deviceDir,
                   const std::string& jobName, std::size_t labels, PrintedJob& printed);

// Adds media-size (width x length, hundredths of a millimetre) to the
// media-col collection col.
void AddMediaSize(ipp_t* col, int width, int length);

// The printer's attributes from Get-Printer-Attributes over http (those
// named in requested, or all when it is null); null when they cannot be had.
Ipp GetPrinterAttributes(http_t* http, const AppServer& server, const std::string& printer,
                         const char* requested = nullptr);

// The same over a plain connection of its own.
Ipp GetPrinterAttributes(const AppServer& server, const std::string& printer,
                         const char* requested = nullptr);

// Sets the printer's default label (media-col-default: the size, its name,
// media-type labels, the tracking) with Set-Printer-Attributes; returns ""
// or why it failed.
std::string SetDefaultLabel(const AppServer& server, const std::string& printer,
                            const char* sizeName, int width, int length,
                            const char* tracking = "gap");

// The state file a server of version 1.0.0 saved: printers "kq" (203 dpi,
// 100 x 150 mm, continuous) and "kq3" (300 dpi, 4 x 6 in, gaps) under the
// media names it used, their file: devices on deviceDir/kq and deviceDir/kq3.
std::string SavedStateOf100(const std::string& deviceDir);

// Writes state as the state file of a server to be started in dir, and
// the folders of the file: devices SavedStateOf100(dir) names.
bool WriteStateFile(const std::string& dir, const std::string& state);

// The server's log, for failure messages (its last bytes).
std::string ServerLogTail(const AppServer& server);

// The body of the server's answer to a GET (form empty) or a POST of form
// (application/x-www-form-urlencoded) to path, or "" when it is not 200 OK.
std::string WebExchange(const AppServer& server, const std::string& path, const std::string& form);
