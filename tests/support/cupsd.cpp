#include "tests/support/cupsd.h"

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/loopback_port.h"

namespace {

// Writes cupsd's two configuration files for a server on cupsd.port.
void Configure(const CupsdServer& cupsd, const std::string& serverBin, bool fileDevice)
{
  const std::string& dir = cupsd.dir;
  WriteFile(dir + "/etc/cupsd.conf",
            "Listen " + cupsd.server + "\nLogLevel debug\nMaxLogSize 0\nBrowsing No\n"
            "DefaultAuthType None\nMaxJobs 0\nPreserveJobHistory Yes\nErrorPolicy abort-job\n"
            "<Location />\n  Order allow,deny\n  Allow from 127.0.0.1\n</Location>\n"
            "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
  // TempDir stays RequestRoot/tmp, which cupsd makes writable for lp.
  WriteFile(dir + "/etc/cups-files.conf",
            "ServerRoot " + dir + "/etc\nServerBin " + serverBin + "\nDataDir /usr/share/cups\n"
            "RequestRoot " + dir + "/spool\nCacheDir " + dir + "/cache\nStateDir " + dir + "/state\n"
            "ErrorLog " + dir + "/log/error_log\nAccessLog " + dir + "/log/access_log\n"
            "PageLog " + dir + "/log/page_log\n" + (fileDevice ? "FileDevice Yes\n" : "") +
            "User lp\nGroup lp\nSystemGroup root\n");
}

// Whether the process has ended (and is then reaped).
bool Ended(RunningProcess& process)
{
  if (process.pid <= 0 || waitpid(process.pid, nullptr, WNOHANG) != process.pid)
    return false;
  process.pid = -1;
  return true;
}

// Starts cupsd once on a fresh port; true once it answers there.
bool Launch(CupsdServer& cupsd, const std::string& serverBin, bool fileDevice)
{
  cupsd.port = FreeLoopbackPort();
  cupsd.server = "127.0.0.1:" + std::to_string(cupsd.port);
  Configure(cupsd, serverBin, fileDevice);
  // In the foreground, its own messages in log/.stdout and log/.stderr.
  ProcessRun run;
  run.program = FindProgram("cupsd");
  run.argv = {"cupsd", "-f", "-c", cupsd.dir + "/etc/cupsd.conf", "-s",
              cupsd.dir + "/etc/cups-files.conf"};
  run.workDir = cupsd.dir + "/log";
  cupsd.process = StartProcess(run);
  for (int i = 0; i < 200 && cupsd.process.pid > 0 && !Ended(cupsd.process); ++i) {
    // Another server on the port answers too: cupsd must still be running.
    if (PortAccepts(cupsd.port) && !Ended(cupsd.process))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  StopCupsd(cupsd);
  return false;
}

}  // namespace

bool StartCupsd(CupsdServer& cupsd, const std::string& dir, const std::string& serverBin,
                bool fileDevice, std::string& error)
{
  cupsd.dir = dir;
  for (const char* sub : {"etc", "spool", "cache", "state", "log"})
    std::filesystem::create_directories(dir + "/" + sub);
  for (int attempt = 0; attempt < 3; ++attempt)
    if (Launch(cupsd, serverBin, fileDevice))
      return true;
  error = "cupsd did not come up: " + ReadFile(dir + "/log/.stderr") +
          ReadFile(dir + "/log/error_log");
  return false;
}

void StopCupsd(CupsdServer& cupsd)
{
  Stop(cupsd.process, std::chrono::seconds(5));
}

ProcessResult CupsClient(const CupsdServer& cupsd, const std::string& program,
                         std::vector<std::string> args)
{
  args.insert(args.begin(), {"-h", cupsd.server});
  return RunTool(cupsd.dir, program, args);
}
