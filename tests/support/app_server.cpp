/*
 * Runs a printer server as a child process and talks to it over IPP, HTTP and its own command
 * line. StartAppServer fills in the folder, port and pid of an AppServer, which the other calls
 * then read, so it has to come first; StopAppServer or KillAppServer reaps the child and sets pid
 * back to -1. A print goes through SendPrintJob, then AwaitJobEnd polls the job's state, and
 * ExpectPrinted checks the file that the device wrote. The request helpers open a connection of
 * their own unless they are handed one.
 */
#include "tests/support/app_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/local_socket.h"
#include "tests/support/loopback_port.h"
#include "tests/support/run_process.h"

namespace {

// The state-directory option that sends a sub-command to this server.
std::string StateOption(const AppServer& server)
{
  // The server's command line and RunAppCommand both take the option from here, so a sub-command
  // names the same state directory as the server it is meant for.
  return "state-directory=" + server.stateDir;
}

// The job's state, message and reasons, asked with Get-Job-Attributes.
bool ReadJobState(http_t* http, const std::string& uri, JobOutcome& outcome)
{
  // outcome.id must be set before the call, as it chooses the job. An attribute that the answer
  // leaves out keeps its value from an earlier poll, except the reasons.
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", outcome.id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
  // cupsDoRequest frees the request, so only the response needs an owner here.
  Ipp response(cupsDoRequest(http, request, "/"));
  // IPP's success codes are 0 to 2, the last being IPP_STATUS_OK_CONFLICTING; a larger one is a
  // failure.
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
    return false;
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM))
    outcome.state = static_cast<ipp_jstate_t>(ippGetInteger(a, 0));
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "job-state-message", IPP_TAG_TEXT))
    outcome.message = ippGetString(a, 0, nullptr);
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "job-impressions-completed", IPP_TAG_INTEGER))
    outcome.impressionsCompleted = ippGetInteger(a, 0);
  // The same outcome is filled again on each poll, so without this the reasons of earlier polls
  // would pile up.
  outcome.reasons.clear();
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "job-state-reasons", IPP_TAG_KEYWORD))
    for (int i = 0; i < ippGetCount(a); ++i)
      outcome.reasons.push_back(ippGetString(a, i, nullptr));
  return true;
}



// Asks for the job's state every 25 ms, at most tries times, until it is
// completed, aborted or canceled; otherwise timeout (or the failure) in outcome.error.
void AwaitJobEnd(http_t* http, const std::string& uri, int tries, const char* timeout,
                 JobOutcome& outcome)
{
  // The state is read before the first sleep, so a job that has already ended returns at once. The
  // time allowed is tries times 25 ms, plus what the requests themselves take.
  for (int i = 0; i < tries; ++i) {
    if (!ReadJobState(http, uri, outcome)) {
      outcome.error = std::string("Get-Job-Attributes failed: ") + cupsLastErrorString();
      return;
    }
    // IPP numbers the job states so that canceled (7), aborted (8) and completed (9) come after
    // the ones a job can still leave, such as processing (5).
    if (outcome.state >= IPP_JSTATE_CANCELED)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Reached when the tries run out; outcome keeps the state that was read last.
  outcome.error = timeout;
}

}  // namespace

bool StartAppServer(AppServer& server, const std::string& dir, std::string& error)
{
  server.dir = dir;
  server.stateDir = dir + "/state";
  // The server listens on 127.0.0.1 alone, so that it fails rather than
  // share a port; its local socket appears once it is listening. A port
  // taken meanwhile by something else is given up for another.
  const std::string socketPath = LocalSocketPath(ProgramNameFor(server.stateDir), geteuid() == 0);
  const std::string log = dir + "/server.out";
  // Another attempt follows only when the server exited, as it does when its port is taken. One
  // that runs on without answering ends the loop with an error.
  for (int attempt = 0; attempt < 5; ++attempt) {
    server.port = FreeLoopbackPort();
    const std::string port = "server-port=" + std::to_string(server.port);
    const std::string state = StateOption(server);
    // The folder must exist before the child opens its log in it.
    std::filesystem::create_directories(dir);
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes its server with it
      // Each attempt empties the log, so an error message shows the output of the last server
      // started.
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<std::string> args = {"kq212-printer-app", "server", "-o", state, "-o", port,
                                        "-o", "listen-hostname=127.0.0.1", "-o", "log-level=debug",
                                        "-o", "file-device-folders=" + dir};
      for (const std::string& option : server.options)
        args.insert(args.end(), {"-o", option});
      // argv holds pointers into the strings of args, so args must be complete before they are
      // gathered: a later insert could move the strings. execv needs the null pointer at the end.
      std::vector<char*> argv;
      for (std::string& arg : args)
        argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(server.program.empty() ? KQ212_PRINTER_APP : server.program.c_str(), argv.data());
      // Reached only if execv failed. _exit leaves the child without running the test program's
      // exit handlers or flushing its copied stdio buffers.
      _exit(127);
    }
    server.pid = pid;
    bool exited = false;
    // 400 rounds of 25 ms give the server about 10 s to come up.
    for (int i = 0; i < 400 && !exited; ++i) {
      // Both must answer: the local socket, whose path comes from this state directory, and the
      // TCP port that the IPP and web helpers connect to.
      if (LocalSocketIsLive(socketPath) && PortAccepts(server.port))
        return true;
      // A match means that waitpid has reaped the child, so it must not be waited for or signalled
      // again.
      exited = waitpid(pid, nullptr, WNOHANG) == pid;
      if (!exited)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!exited) {
      // Stopping the server before reading its log lets the message include what it wrote while
      // shutting down.
      StopAppServer(server);
      error = "the server does not accept connections: " + ReadFile(log);
      return false;
    }
    // The child is already reaped and its pid may be given to another process, so a later
    // StopAppServer must not find it here.
    server.pid = -1;
    error = "the server exited: " + ReadFile(log);
  }
  return false;
}

bool StopAppServer(AppServer& server)
{
  // Besides making a second call harmless, this keeps 0 and -1 away from kill, which would signal
  // the process group or every process it may reach.
  if (server.pid <= 0)
    return true;
  kill(server.pid, SIGTERM);
  // The server has about 5 s (200 rounds of 25 ms) to end after SIGTERM. After that it is killed
  // and the result is false, so a test can tell a clean end from a forced one.
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (waitpid(server.pid, &status, WNOHANG) == server.pid) {
      server.pid = -1;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  kill(server.pid, SIGKILL);
  waitpid(server.pid, nullptr, 0);
  server.pid = -1;
  return false;
}

void KillAppServer(AppServer& server)
{
  // As in StopAppServer, a pid of 0 or -1 must not reach kill.
  if (server.pid <= 0)
    return;
  kill(server.pid, SIGKILL);
  // This wait can block without a limit of its own, since SIGKILL cannot be caught or ignored.
  waitpid(server.pid, nullptr, 0);
  server.pid = -1;
}

int RunAppCommand(const AppServer& server, const std::vector<std::string>& args, std::string& out)
{
  // The sub-command runs the application as built, even when server.program names another
  // executable for the server.
  ProcessRun run;
  run.program = KQ212_PRINTER_APP;
  run.argv = {"kq212-printer-app"};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  // The state option goes after the caller's arguments, so that the sub-command's name stays
  // first.
  run.argv.insert(run.argv.end(), {"-o", StateOption(server)});
  run.workDir = server.dir;
  const ProcessResult result = RunProcess(run);
  // Standard error follows standard output as a whole; the two are not interleaved as they were
  // written.
  out = result.out + result.err;
  return result.exitStatus;
}

bool AddFilePrinter(const AppServer& server, const std::string& name, const std::string& driver,
                    const std::string& deviceDir, std::string& error)
{
  std::filesystem::create_directories(deviceDir);
  // error receives the command's output on success too, so the return value, not an empty error,
  // tells whether the printer was added.
  const int status = RunAppCommand(
      server, {"add", "-d", name, "-v", "file://" + deviceDir, "-m", driver}, error);
  return status == 0;
}

std::string PrinterUri(const AppServer& server, const std::string& name)
{
  // The host in the URI is fixed and does not decide where a request goes: ConnectToServer uses
  // server.address for that.
  return "ipp://localhost:" + std::to_string(server.port) + "/ipp/print/" + name;
}

JobOutcome PrintDocument(const AppServer& server, const std::string& printer,
                         const std::string& document, const std::string& format,
                         const std::string& jobName, JobAttributes add, const void* context)
{
  // A failure to connect, to send or to wait is told in outcome.error. A job that was aborted or
  // canceled leaves error empty and shows in state.
  JobOutcome outcome;
  const Http http = ConnectToServer(server);
  if (!http) {
    outcome.error = "cannot connect to the server";
    return outcome;
  }
  if (!SendPrintJob(http.get(), server, printer, document, format, jobName, add, context, outcome.id)) {
    outcome.error = std::string("Print-Job failed: ") + cupsLastErrorString();
    return outcome;
  }
  // 1200 tries of 25 ms make the 30 s of the message; the connection that sent the job is used
  // again for the polling.
  AwaitJobEnd(http.get(), PrinterUri(server, printer), 1200, "the job did not end within 30 s", outcome);
  return outcome;
}

int SubmitDocument(const AppServer& server, const std::string& printer, const std::string& document,
                   const std::string& format, const std::string& jobName)
{
  // 0 stands for a failed connection, a refused request and an answer without a job-id alike.
  const Http http = ConnectToServer(server);
  int id = 0;
  if (!http || !SendPrintJob(http.get(), server, printer, document, format, jobName, nullptr, nullptr, id))
    return 0;
  return id;
}

bool CancelJob(const AppServer& server, const std::string& printer, int job)
{
  const Http http = ConnectToServer(server);
  if (!http)
    return false;
  const std::string uri = PrinterUri(server, printer);
  ipp_t* request = ippNewRequest(IPP_OP_CANCEL_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
  Ipp response(
      cupsDoRequest(http.get(), request, ("/ipp/print/" + printer).c_str()));
  // Success means that the request was accepted; WaitForJob tells when the job has really ended.
  return response && ippGetStatusCode(response.get()) <= IPP_STATUS_OK_CONFLICTING;
}

JobOutcome WaitForJob(const AppServer& server, const std::string& printer, int job)
{
  JobOutcome outcome;
  // ReadJobState asks for the job by outcome.id, so it is set before the wait. 2400 tries of 25 ms
  // make 60 s.
  outcome.id = job;
  const Http http = ConnectToServer(server);
  if (!http) {
    outcome.error = "cannot connect to the server";
    return outcome;
  }
  AwaitJobEnd(http.get(), PrinterUri(server, printer), 2400, "the job did not end within 60 s", outcome);
  return outcome;
}

std::string DeviceOutput(const std::string& deviceDir, const std::string& jobName)
{
  return ReadFile(deviceDir + "/" + jobName + ".prn");
}

void AddMediaSize(ipp_t* col, int width, int length)
{
  // ippAddCollection takes a reference of its own to size, so deleting it here drops only this
  // function's reference.
  ipp_t* size = ippNew();
  ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", width);
  ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", length);
  ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
  ippDelete(size);
}

void ExpectPrinted(const AppServer& server, const JobOutcome& job, const std::string& deviceDir,
                   const std::string& jobName, std::size_t labels, PrintedJob& printed)
{
  // error is checked before state, because after a failed wait the state is just the last one
  // read. A failed ASSERT leaves this function but not the calling test.
  ASSERT_EQ(job.error, "") << ServerLogTail(server);
  ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message << ServerLogTail(server);
  // The bytes go into printed before they are parsed, since the parsed labels point into them; a
  // local string would leave the labels dangling on return.
  printed.bytes = DeviceOutput(deviceDir, jobName);
  printed.stream = ParseLabelStream(printed.bytes);
  ASSERT_FALSE(printed.stream.error) << printed.stream.error->message;
  ASSERT_EQ(printed.stream.labels.size(), labels);
}

std::string ServerLogTail(const AppServer& server)
{
  const std::string log = ReadFile(server.stateDir + "/kq212-printer-app.log");
  // A log of 10000 bytes is cut to start at byte 4000; one of 6000 or fewer is returned whole.
  return log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
}

std::string NonLoopbackAddress()
{
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    return "";
  std::string found;
  for (const ifaddrs* at = list; at != nullptr && found.empty(); at = at->ifa_next) {
    // An interface can be listed without an address, so the null test must come before the family
    // is read. Interfaces that are down are passed over.
    if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET ||
        (at->ifa_flags & IFF_UP) == 0 || (at->ifa_flags & IFF_LOOPBACK) != 0)
      continue;
    char text[INET_ADDRSTRLEN] = "";
    // The family was checked above, so the address can be read as a sockaddr_in. Its text is
    // copied into found before the list is freed.
    const auto* in = reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr &&
        std::strncmp(text, "127.", 4) != 0)
      found = text;
  }
  freeifaddrs(list);
  return found;
}

Http ConnectToServer(const AppServer& server, http_encryption_t encryption)
{
  // The connection is blocking and IPv4 only, and gives up connecting after 30 s (30000 ms). A
  // failure gives an empty Http, which callers test before use.
  return Http(httpConnect2(server.address.c_str(), server.port, nullptr, AF_INET, encryption, 1,
                           30000, nullptr));
}

std::string SetDefaultLabel(const AppServer& server, const std::string& printer,
                            const char* sizeName, int width, int length, const char* tracking)
{
  const Http http = ConnectToServer(server);
  if (!http)
    return "cannot connect";
  ipp_t* request = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               PrinterUri(server, printer).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
  ipp_t* col = ippNew();
  // The size's name and its dimensions are sent as given; nothing here checks that they agree.
  AddMediaSize(col, width, length);
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-size-name", nullptr, sizeName);
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-source", nullptr, "main-roll");
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-type", nullptr, "labels");
  ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-tracking", nullptr, tracking);
  // The collection belongs to the printer group, which has to follow the operation attributes
  // added above. The request keeps its own reference, so col can be deleted.
  ippAddCollection(request, IPP_TAG_PRINTER, "media-col-default", col);
  ippDelete(col);
  Ipp response(
      cupsDoRequest(http.get(), request, ("/ipp/print/" + printer).c_str()));
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
    return std::string("Set-Printer-Attributes failed: ") + cupsLastErrorString();
  return "";
}

std::string SavedStateOf100(const std::string& deviceDir)
{
  // The saved file has the mark @DEVICE@ where a device folder belongs. Each one, eight characters
  // long, is replaced with deviceDir.
  std::string state = ReadFile(KQ212_TEST_DATA "/app-1.0.0.state");
  for (std::size_t at = state.find("@DEVICE@"); at != std::string::npos;
       at = state.find("@DEVICE@", at))
    state.replace(at, 8, deviceDir);
  return state;
}

bool WriteStateFile(const std::string& dir, const std::string& state)
{
  for (const char* folder : {"/state", "/kq", "/kq3"})
    std::filesystem::create_directories(dir + folder);
  WriteFile(dir + "/state/kq212-printer-app.state", state);
  // Reading the file back catches a write that failed or was cut short.
  return ReadFile(dir + "/state/kq212-printer-app.state") == state;
}

Ipp GetPrinterAttributes(http_t* http, const AppServer& server, const std::string& printer,
                         const char* requested)
{
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               PrinterUri(server, printer).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
  // Without requested-attributes, IPP has the printer return all its attributes.
  if (requested != nullptr)
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 requested);
  Ipp response(cupsDoRequest(http, request, ("/ipp/print/" + printer).c_str()));
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
    return nullptr;
  return response;
}

Ipp GetPrinterAttributes(const AppServer& server, const std::string& printer, const char* requested)
{
  const Http http = ConnectToServer(server);
  // The connection closes on return, but the response is a separate object and stays valid for the
  // caller.
  return http ? GetPrinterAttributes(http.get(), server, printer, requested) : nullptr;
}

std::string WebExchange(const AppServer& server, const std::string& path, const std::string& form)
{
  const Http http = ConnectToServer(server);
  if (!http)
    return "";
  httpClearFields(http.get());
  httpSetField(http.get(), HTTP_FIELD_HOST, ("127.0.0.1:" + std::to_string(server.port)).c_str());
  if (form.empty()) {
    if (httpGet(http.get(), path.c_str()) != 0)
      return "";
  } else {
    httpSetField(http.get(), HTTP_FIELD_CONTENT_TYPE, "application/x-www-form-urlencoded");
    // The length is a header field, so it must be set before httpPost sends the headers; the form
    // follows as the body.
    httpSetLength(http.get(), form.size());
    if (httpPost(http.get(), path.c_str()) != 0 ||
        httpWrite2(http.get(), form.data(), form.size()) != static_cast<ssize_t>(form.size()))
      return "";
  }
  http_status_t status;
  // An interim 100 Continue is not the answer, so updates go on until another status arrives.
  while ((status = httpUpdate(http.get())) == HTTP_STATUS_CONTINUE) {
  }
  std::string body;
  char buffer[8192];
  for (ssize_t n; (n = httpRead2(http.get(), buffer, sizeof buffer)) > 0;)
    body.append(buffer, static_cast<size_t>(n));
  // The body is read whatever the status, but handed back only for 200 OK. An empty page and a
  // failure both give an empty string.
  return status == HTTP_STATUS_OK ? body : "";
}

bool SendPrintJob(http_t* http, const AppServer& server, const std::string& printer,
                  const std::string& document, const std::string& format, const std::string& jobName,
                  JobAttributes add, const void* context, int& id)
{
  const std::string uri = PrinterUri(server, printer);
  ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, jobName.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               format.c_str());
  // The callback runs after the operation attributes are in, so job attributes it adds come after
  // that group, in the order IPP asks for.
  if (add != nullptr)
    add(request, context);
  // document is the path of a file, whose contents cupsDoFileRequest sends after the request; it
  // frees the request as well.
  Ipp response(
      cupsDoFileRequest(http, request, ("/ipp/print/" + printer).c_str(), document.c_str()));
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
    return false;
  ipp_attribute_t* attribute = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER);
  // An accepted request without a job-id still returns true, with id 0. When the request fails, id
  // is left as the caller set it.
  id = attribute ? ippGetInteger(attribute, 0) : 0;
  return true;
}
