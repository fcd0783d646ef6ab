// Who may do what on the printer application: a real server run as root,
// its real local socket and TCP port, and clients run as the unprivileged
// user nobody (the application's own sub-commands and ipptool), as a local
// user would attack it. Skipped, saying why, where the test is not root.

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/local_socket.h"
#include "tests/support/app_server.h"
#include "tests/support/run_process.h"

namespace {

constexpr int kNobody = 65534;
constexpr int kRoot = 0;
constexpr const char* kIppTool = "/usr/bin/ipptool";

class AppAccess : public ::testing::Test {
 protected:
  void SetUp() override
  {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root: the server runs as root and clients as nobody";
    dir_ = MakeTempDir();
    // nobody reads the test's documents and ipptool files here.
    chmod(dir_.c_str(), 0755);
  }

  void TearDown() override
  {
    if (!dir_.empty()) {
      StopAppServer(server_);
      RemoveTree(dir_);
    }
  }

  // Starts the server with more options and adds printer "lab" on the
  // folder device dir/out.
  void Start(const std::vector<std::string>& options = {})
  {
    server_.options = options;
    std::string error;
    ASSERT_TRUE(StartAppServer(server_, dir_, error)) << error;
    ASSERT_TRUE(AddFilePrinter(server_, "lab", "kq212_203dpi", Out(), error)) << error;
  }

  std::string Out() const { return dir_ + "/out"; }

  // Runs a sub-command of the application as uid against the server.
  ProcessResult AppAs(int uid, std::vector<std::string> args)
  {
    ProcessRun run;
    run.program = KQ212_PRINTER_APP;
    run.argv = {"kq212-printer-app"};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.argv.insert(run.argv.end(), {"-o", "state-directory=" + server_.stateDir});
    run.workDir = dir_;
    run.uid = uid;
    return RunProcess(run);
  }

  // Runs one ipptool request (body: the lines after OPERATION) to uri as
  // uid, expecting the IPP status; ipptool exits 0 when it got it.
  ProcessResult IppToolAs(int uid, const std::string& uri, const std::string& operation,
                          const std::string& body, const std::string& status)
  {
    const std::string file = dir_ + "/request.test";
    WriteFile(file, "{\n  NAME \"" + operation + "\"\n  OPERATION " + operation +
                        "\n  GROUP operation-attributes-tag\n"
                        "  ATTR charset attributes-charset utf-8\n"
                        "  ATTR naturalLanguage attributes-natural-language en\n" +
                        body + "\n  STATUS " + status + "\n}\n");
    chmod(file.c_str(), 0644);
    ProcessRun run;
    run.program = kIppTool;
    run.argv = {"ipptool", "-T", "20", uri, file};
    run.workDir = dir_;
    run.uid = uid;
    return RunProcess(run);
  }

  std::string SystemUri() const
  {
    return "ipp://127.0.0.1:" + std::to_string(server_.port) + "/ipp/system";
  }
  std::string LabUri() const
  {
    return "ipp://127.0.0.1:" + std::to_string(server_.port) + "/ipp/print/lab";
  }
  // Whether ipptool's request was refused with the HTTP status text
  // (PAPPL answers a refusal at the HTTP level; libcups clients see it as
  // client-error-forbidden or not-authorized).
  static bool Refused(const ProcessResult& r, const char* text)
  {
    return r.exitStatus != 0 && (r.out + r.err).find(text) != std::string::npos;
  }

  // The number of files in folder (none when it does not exist).
  static std::size_t Files(const std::string& folder)
  {
    std::error_code error;
    std::size_t count = 0;
    for (auto at = std::filesystem::directory_iterator(folder, error);
         !error && at != std::filesystem::directory_iterator(); at.increment(error))
      ++count;
    return count;
  }

  std::string Log() const { return ReadFile(server_.stateDir + "/kq212-printer-app.log"); }

  // The job id in the output of submit ("lab-ID").
  static int JobIdOf(const std::string& out)
  {
    const std::size_t dash = out.rfind("lab-");
    return dash == std::string::npos ? 0 : std::atoi(out.c_str() + dash + 4);
  }

  std::string dir_;
  AppServer server_;
};

TEST_F(AppAccess, OnlyAnAdministratorChangesPrintersOnTheLocalSocketAndOverTcp)
{
  Start();
  // A root-only file that a device could be aimed at.
  const std::string secret = dir_ + "/secret";
  WriteFile(secret, "root's\n");
  chmod(secret.c_str(), 0600);

  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case socketCases[] = {
      {"add a printer on a root file", {"add", "-d", "esc", "-v", "file://" + secret, "-m", "kq212_203dpi"}},
      {"add a printer on an allowed folder", {"add", "-d", "esc", "-v", "file://" + Out(), "-m", "kq212_203dpi"}},
      {"modify a printer", {"modify", "-d", "lab", "-o", "print-darkness=90"}},
      {"pause a printer", {"pause", "-d", "lab"}},
      {"delete a printer", {"delete", "-d", "lab"}},
      {"shut the server down", {"shutdown"}},
  };
  for (const Case& c : socketCases) {
    SCOPED_TRACE(std::string("nobody, local socket: ") + c.what);
    const ProcessResult r = AppAs(kNobody, c.args);
    EXPECT_NE(r.exitStatus, 0) << r.out << r.err;
  }
  EXPECT_NE(Log().find("Refused Create-Printer from uid 65534 (nobody) on the local socket"),
            std::string::npos);

  const std::string lab = "  ATTR uri printer-uri $uri\n";
  struct IppCase {
    const char* operation;
    bool system;
    std::string body;
  };
  const IppCase tcpCases[] = {
      {"Create-Printer", true,
       "  ATTR uri system-uri $uri\n  ATTR name printer-name esc\n"
       "  ATTR uri smi55357-device-uri file://" + secret + "\n"
       "  ATTR keyword smi55357-driver kq212_203dpi\n"},
      {"Set-Printer-Attributes", false, lab + "  GROUP printer-attributes-tag\n  ATTR text printer-location \"x\"\n"},
      {"Pause-Printer", false, lab},
      {"Delete-Printer", true, "  ATTR uri system-uri $uri\n  ATTR integer printer-id 1\n"},
      {"Shutdown-All-Printers", true, "  ATTR uri system-uri $uri\n"},
  };
  for (const IppCase& c : tcpCases) {
    SCOPED_TRACE(std::string("nobody, loopback TCP: ") + c.operation);
    const ProcessResult r =
        IppToolAs(kNobody, c.system ? SystemUri() : LabUri(), c.operation, c.body, "successful-ok");
    EXPECT_TRUE(Refused(r, "Forbidden")) << r.out << r.err;
  }

  // Nothing changed: the secret is whole, the printer is there and takes jobs.
  EXPECT_EQ(ReadFile(secret), "root's\n");
  ProcessResult printers = AppAs(kRoot, {"printers"});
  EXPECT_EQ(printers.out, "lab\n") << printers.err;

  // root, the administrator, may: on the socket and over TCP, no password.
  const ProcessResult modified = AppAs(kRoot, {"modify", "-d", "lab", "-o", "print-darkness=90"});
  EXPECT_EQ(modified.exitStatus, 0) << modified.out << modified.err;
  const ProcessResult set = IppToolAs(kRoot, LabUri(), "Set-Printer-Attributes",
                                      lab + "  GROUP printer-attributes-tag\n  ATTR text printer-location \"x\"\n",
                                      "successful-ok");
  EXPECT_EQ(set.exitStatus, 0) << set.out << set.err;
}

TEST_F(AppAccess, FileDevicesWriteOnlyInsideTheAllowedFolders)
{
  Start();
  const std::string outside = dir_ + "-outside";
  std::filesystem::create_directories(outside);
  struct RemoveOutside {
    std::string path;
    ~RemoveOutside() { RemoveTree(path); }
  } removeOutside{outside};
  std::filesystem::create_directory_symlink(outside, Out() + "/link");

  struct Case {
    const char* what;
    std::string uri;
  };
  const Case refused[] = {
      {"a folder outside", "file://" + outside},
      {"a system file", "file:///etc/kq212-test-device"},
      {"'..' out of the folder", "file://" + Out() + "/../../" + std::filesystem::path(outside).filename().string()},
      {"the state directory", "file://" + server_.stateDir + "/kq212-printer-app.state"},
      {"a device node other than the null device", "file:///dev/zero"},
      {"the null device by '..'", "file:///dev/../dev/null"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    const ProcessResult r = AppAs(kRoot, {"add", "-d", "bad", "-v", c.uri, "-m", "kq212_203dpi"});
    EXPECT_NE(r.exitStatus, 0) << r.out << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists("/etc/kq212-test-device"));
  EXPECT_EQ(AppAs(kRoot, {"printers"}).out, "lab\n");

  // A link inside an allowed folder is not followed: its printer prints
  // nothing, and says why.
  const std::string payload = dir_ + "/payload.kq212";
  WriteFile(payload, "SIZE 10 mm,10 mm\r\n");
  chmod(payload.c_str(), 0644);
  ASSERT_EQ(AppAs(kRoot, {"add", "-d", "viaLink", "-v", "file://" + Out() + "/link", "-m", "kq212_203dpi"})
                .exitStatus,
            0);
  // Its job is aborted with the reason; the queue is not left waiting for
  // the device.
  const JobOutcome viaLink =
      PrintDocument(server_, "viaLink", payload, "application/vnd.kq212", "vialink", nullptr, nullptr);
  EXPECT_EQ(viaLink.state, IPP_JSTATE_ABORTED) << viaLink.message << viaLink.error;
  EXPECT_NE(viaLink.message.find("The file device 'link' is a symbolic link; it is not followed."),
            std::string::npos)
      << viaLink.message;
  EXPECT_TRUE(std::filesystem::is_empty(outside));

  // The null device takes jobs and keeps nothing.
  ASSERT_EQ(AppAs(kRoot, {"add", "-d", "void", "-v", "file:///dev/null", "-m", "kq212_203dpi"}).exitStatus, 0);
  const JobOutcome discarded =
      PrintDocument(server_, "void", payload, "application/vnd.kq212", "discarded", nullptr, nullptr);
  EXPECT_EQ(discarded.state, IPP_JSTATE_COMPLETED) << discarded.message << discarded.error;
  struct stat null {};
  ASSERT_EQ(lstat("/dev/null", &null), 0);
  EXPECT_TRUE(S_ISCHR(null.st_mode));

  // The allowed folder itself: a file of the server's, mode 0640.
  const ProcessResult printed =
      AppAs(kRoot, {"submit", "-d", "lab", "-o", "document-format=application/vnd.kq212", payload});
  ASSERT_EQ(printed.exitStatus, 0) << printed.err;
  const std::string file = Out() + "/payload.kq212.prn";
  for (int i = 0; i < 100 && !std::filesystem::exists(file); ++i)
    usleep(50000);
  EXPECT_EQ(ReadFile(file), "SIZE 10 mm,10 mm\r\n");
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(AppAccess, AJobIsCancelledOnlyByItsOwnerOrAnAdministrator)
{
  Start();
  const std::string payload = dir_ + "/payload.kq212";
  WriteFile(payload, "SIZE 10 mm,10 mm\r\n");
  chmod(payload.c_str(), 0644);
  const std::vector<std::string> held = {"submit", "-d", "lab", "-o", "job-hold-until=indefinite",
                                         "-o", "document-format=application/vnd.kq212", payload};
  const int rootJob = JobIdOf(AppAs(kRoot, held).out);
  const int nobodysJob = JobIdOf(AppAs(kNobody, held).out);
  ASSERT_GT(rootJob, 0);
  ASSERT_GT(nobodysJob, 0);

  // The owner is who the kernel says sent the job, not who it claims to be.
  const ProcessResult jobs = AppAs(kRoot, {"jobs", "-d", "lab"});
  EXPECT_NE(jobs.out.find(std::to_string(nobodysJob) + " pending-held nobody"), std::string::npos)
      << jobs.out;

  // nobody may not cancel root's job, by the socket or over TCP, whatever
  // requesting-user-name it gives.
  EXPECT_NE(AppAs(kNobody, {"cancel", "-d", "lab", "-j", std::to_string(rootJob)}).exitStatus, 0);
  const std::string job = "  ATTR uri printer-uri $uri\n  ATTR integer job-id " + std::to_string(rootJob) +
                          "\n  ATTR name requesting-user-name root\n";
  for (const char* operation : {"Cancel-Job", "Release-Job"}) {
    SCOPED_TRACE(operation);
    const ProcessResult r = IppToolAs(kNobody, LabUri(), operation, job, "successful-ok");
    EXPECT_TRUE(Refused(r, "Forbidden")) << r.out << r.err;
  }
  EXPECT_NE(AppAs(kRoot, {"jobs", "-d", "lab"}).out.find(std::to_string(rootJob) + " pending-held root"),
            std::string::npos);

  // Its own job nobody may cancel; root, the administrator, any.
  EXPECT_EQ(AppAs(kNobody, {"cancel", "-d", "lab", "-j", std::to_string(nobodysJob)}).exitStatus, 0);
  EXPECT_EQ(AppAs(kRoot, {"cancel", "-d", "lab", "-j", std::to_string(rootJob)}).exitStatus, 0);
  const std::string after = AppAs(kRoot, {"jobs", "-d", "lab"}).out;
  EXPECT_NE(after.find(std::to_string(rootJob) + " canceled"), std::string::npos) << after;
  EXPECT_NE(after.find(std::to_string(nobodysJob) + " canceled"), std::string::npos) << after;
}

TEST_F(AppAccess, PrintingIsOpenBeyondLoopbackUnlessALoginIsAskedFor)
{
  const std::string address = NonLoopbackAddress();
  if (address.empty())
    GTEST_SKIP() << "this machine has no address beyond loopback to connect from";
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool open;
  };
  const Case cases[] = {
      {"shared", {"listen-hostname=*"}, true},
      {"shared, login to print", {"listen-hostname=*", "login-to-print=yes"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.options);
    const std::string uri = "ipp://" + address + ":" + std::to_string(server_.port) + "/ipp/print/lab";
    const std::string payload = dir_ + "/payload.kq212";
    WriteFile(payload, "SIZE 10 mm,10 mm\r\n");
    chmod(payload.c_str(), 0644);
    const ProcessResult r = IppToolAs(
        kNobody, uri, "Print-Job",
        "  ATTR uri printer-uri $uri\n  ATTR mimeMediaType document-format application/vnd.kq212\n"
        "  FILE " + payload + "\n",
        "successful-ok");
    if (c.open) {
      EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    } else {
      // The server answers 401 before it reads the document; ipptool, still
      // sending it, may see the connection end instead of the answer.
      EXPECT_NE(r.exitStatus, 0) << r.out << r.err;
      EXPECT_NE(Log().find("Refused Print-Job from an unknown user on another machine: it needs a login."),
                std::string::npos)
          << Log();
    }
    // Printed when open, and only then.
    std::size_t printed = 0;
    for (int i = 0; i < 100 && (printed = Files(Out())) == 0 && c.open; ++i)
      usleep(50000);
    EXPECT_EQ(printed, c.open ? 1u : 0u);
    StopAppServer(server_);
    RemoveTree(server_.stateDir);
    RemoveTree(Out());
  }
}

TEST_F(AppAccess, LocalSocketsAreTheServersOwnersAndStrangersAreNotTrusted)
{
  Start();
  // A system server's socket lets every local user in to print; each
  // request is checked against who sent it.
  struct stat info {};
  const std::string socketPath = LocalSocketPath(ProgramNameFor(server_.stateDir), true);
  for (int i = 0; i < 40 && (stat(socketPath.c_str(), &info) != 0 || (info.st_mode & 0777) != 0666); ++i)
    usleep(50000);
  EXPECT_EQ(info.st_mode & 0777, 0666u);

  // A socket that another user made where nobody's sub-commands look for
  // their server is not used.
  const std::string stranger = dir_ + "/stranger";
  const std::string squatted = LocalSocketPath(ProgramNameFor(stranger), false);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // nobody's path: the same name with nobody's uid.
  std::string path = squatted.substr(0, squatted.rfind(std::to_string(getuid()) + ".sock")) +
                     std::to_string(kNobody) + ".sock";
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  unlink(path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  listen(fd, 4);
  ASSERT_EQ(chown(path.c_str(), 1, 1), 0);  // the user daemon's
  ProcessRun run;
  run.program = KQ212_PRINTER_APP;
  run.argv = {"kq212-printer-app", "printers", "-o", "state-directory=" + stranger};
  run.workDir = dir_;
  run.uid = kNobody;
  const ProcessResult r = RunProcess(run);
  close(fd);
  unlink(path.c_str());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("belongs to another user; not using it"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// The HTTP status of GET resource on 127.0.0.1:port, asked by a child
// process run as uid; 0 when it could not ask.
int WebStatusAs(int uid, int port, const std::string& resource)
{
  int fds[2];
  if (pipe(fds) != 0)
    return 0;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    int status = 0;
    if (setgroups(0, nullptr) == 0 && setgid(static_cast<gid_t>(uid)) == 0 &&
        setuid(static_cast<uid_t>(uid)) == 0) {
      http_t* http = httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr);
      if (http != nullptr) {
        httpClearFields(http);
        httpSetField(http, HTTP_FIELD_HOST, ("127.0.0.1:" + std::to_string(port)).c_str());
        if (httpGet(http, resource.c_str()) == 0) {
          http_status_t answer = HTTP_STATUS_CONTINUE;
          while ((answer = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
          }
          status = answer;
        }
      }
    }
    (void)!write(fds[1], &status, sizeof status);
    _exit(0);
  }
  close(fds[1]);
  int status = 0;
  if (pid < 0 || read(fds[0], &status, sizeof status) != sizeof status)
    status = 0;
  close(fds[0]);
  if (pid > 0)
    waitpid(pid, nullptr, 0);
  return status;
}

TEST_F(AppAccess, TheWebPagesThatChangeThingsAreForAdministrators)
{
  Start();
  struct Case {
    const char* resource;
    int nobody;  // the status nobody gets
  };
  const Case cases[] = {
      {"/", HTTP_STATUS_OK},                   // status: open
      {"/lab", HTTP_STATUS_OK},
      {"/lab/printing", HTTP_STATUS_FORBIDDEN},  // the printer's defaults
      {"/lab/media", HTTP_STATUS_FORBIDDEN},
      {"/lab/delete", HTTP_STATUS_FORBIDDEN},
      {"/addprinter", HTTP_STATUS_FORBIDDEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resource);
    EXPECT_EQ(WebStatusAs(kNobody, server_.port, c.resource), c.nobody);
    EXPECT_EQ(WebStatusAs(kRoot, server_.port, c.resource), HTTP_STATUS_OK);
  }
  EXPECT_NE(Log().find("Refused /lab/printing from uid 65534 (nobody) on loopback"), std::string::npos);
}

}  // namespace
