// kq212-printer-app: the KQ212 as an IPP Everywhere printer, on PAPPL's main
// loop and its sub-commands (server, add, submit, ...).

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pappl/pappl.h>

#include "app/access.h"
#include "app/command_line.h"
#include "app/device_list.h"
#include "app/devices.h"
#include "app/driver.h"
#include "app/job_recovery.h"
#include "app/local_socket.h"
#include "app/media_names.h"
#include "app/routine_binding_check.h"
#include "app/server_options.h"
#include "app/state_defaults.h"
#include "app/state_saver.h"
#include "app/status_command.h"
#include "app/string_pool.h"
#include "app/test_page.h"
#include "app/tls_credentials.h"
#include "app/web_checks.h"
#include "app/web_footer.h"

namespace {

constexpr const char* kVersion = "1.1.0";

// The server's settings, kept for the life of the process (PAPPL keeps pointers).
ServerSettings g_settings;

// The service's socket in systemd's runtime directory, when it has one.
std::string g_serviceSocket;

// Makes dir and its parents, mode 0700 for new ones; false when it cannot.
bool MakeDirectories(const std::string& dir)
{
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/')
      continue;
    const std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return false;
  }
  struct stat info {};
  return stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Takes group and others' access away from path, when it exists; false when
// it cannot.
bool KeepPrivate(const std::string& path)
{
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    return errno == ENOENT;
  return (info.st_mode & 077) == 0 || chmod(path.c_str(), info.st_mode & 07700) == 0;
}

// Completed, aborted and cancelled jobs each printer keeps for clients to
// ask about. PAPPL 1.3.1 keeps every one unless told otherwise, so that the
// server's memory and state file grew with each job it ever printed
// (about 1 KiB and 185 bytes a job).
constexpr int kJobHistory = 100;

// Bounds the printer's job history; for PAPPL's printer creation callback
// and the printers loaded from the state file.
void LimitJobHistory(pappl_printer_t* printer, void*)
{
  papplPrinterSetMaxCompletedJobs(printer, kJobHistory);
}

// Lets go of the ended jobs beyond each printer's history, every 10 s:
// PAPPL 1.3.1's run loop does not.
bool CleanJobHistory(pappl_system_t* system, void*)
{
  papplSystemCleanJobs(system);
  return true;
}

// Does nothing, once a second: PAPPL 1.3.1's run loop notices a Shutdown
// request only when it wakes up, and a timer wakes it.
bool WakeUp(pappl_system_t*, void*)
{
  return true;
}

// The server's local socket, for ProtectLocalSocket.
std::string g_localSocket;

// Sets the local socket's mode once the main loop has made it (libcups
// makes every local socket 0777): a system server's is open to every local
// user, who may print and ask (each request is checked against who sent
// it); a user's own server's is that user's alone. Runs once.
bool ProtectLocalSocket(pappl_system_t* system, void*)
{
  if (!g_localSocket.empty() && chmod(g_localSocket.c_str(), geteuid() == 0 ? 0666 : 0600) != 0 &&
      errno != ENOENT)
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to set the mode of the local socket '%s': %s",
             g_localSocket.c_str(), std::strerror(errno));
  // The system service's socket, run as its own user, is open like root's.
  if (!g_serviceSocket.empty() && chmod(g_serviceSocket.c_str(), 0666) != 0)
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unable to set the mode of the local socket '%s': %s",
             g_serviceSocket.c_str(), std::strerror(errno));
  return false;
}

// Whether the TCP port is free on the IPv4 address the server listens on
// ("localhost": 127.0.0.1, "*": any); PAPPL keeps a server whose IPv6
// listener alone could be made, which would leave IPv4 clients to another.
bool PortIsFree(const ServerSettings& settings)
{
  in_addr_t address = 0;
  if (settings.loopbackOnly)
    address = htonl(INADDR_LOOPBACK);
  else if (settings.listenHostname == "*")
    address = htonl(INADDR_ANY);
  else
    return true;  // a named address: PAPPL reports what it cannot bind
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return true;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(settings.port));
  in.sin_addr.s_addr = address;
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0;
  close(fd);
  return free;
}

// Creates the system from the server sub-command's options: listeners,
// state directory (state file, spool, log), drivers and saved printers.
// Whether this process is the server (the "server" sub-command); PAPPL's
// main loop also makes a system for sub-commands that only read its
// drivers ("drivers"), which must neither listen nor touch a state directory.
bool g_serving = false;

// A system that only knows the drivers, for sub-commands that ask it.
pappl_system_t* CreateDriversOnlySystem()
{
  pappl_system_t* system = papplSystemCreate(PAPPL_SOPTIONS_NONE, "KQ212 Printer App", 0, nullptr,
                                             papplGetTempDir(), "/dev/null", PAPPL_LOGLEVEL_FATAL,
                                             nullptr, false);
  if (system != nullptr)
    papplSystemSetPrinterDrivers(system, kDriverCount, kDrivers.data(), Kq212AutoAdd, nullptr,
                                 Kq212DriverCallback, nullptr);
  return system;
}

pappl_system_t* CreateSystem(int num_options, cups_option_t* options, void*)
{
  if (!g_serving)
    return CreateDriversOnlySystem();
  std::string error;
  if (!ParseServerSettings(num_options, options, geteuid() == 0, std::getenv("HOME"),
                           std::getenv("XDG_STATE_HOME"), g_settings, error)) {
    std::fprintf(stderr, "kq212-printer-app: %s\n", error.c_str());
    return nullptr;
  }
  if (!PortIsFree(g_settings)) {
    std::fprintf(stderr, "kq212-printer-app: port %d is in use on %s\n", g_settings.port,
                 g_settings.listenHostname.c_str());
    return nullptr;
  }
  // The state file, the spool and the log are the server's alone.
  umask(077);
  // Files left by an earlier server under another umask are made private too.
  if (!MakeDirectories(g_settings.spoolDirectory) || !KeepPrivate(g_settings.stateDirectory) ||
      !KeepPrivate(g_settings.spoolDirectory) || !KeepPrivate(g_settings.stateFile) ||
      !KeepPrivate(DefaultsFileFor(g_settings.stateFile)) || !KeepPrivate(g_settings.logFile)) {
    std::fprintf(stderr, "kq212-printer-app: cannot prepare the state directory '%s': %s\n",
                 g_settings.stateDirectory.c_str(), std::strerror(errno));
    return nullptr;
  }
  if (!MakeDirectories(g_settings.fileOutputDirectory) ||
      !KeepPrivate(g_settings.fileOutputDirectory)) {
    std::fprintf(stderr, "kq212-printer-app: cannot prepare the folder '%s': %s\n",
                 g_settings.fileOutputDirectory.c_str(), std::strerror(errno));
    return nullptr;
  }
  SetTestPageDirectory(g_settings.spoolDirectory);
  AccessSettings access;
  access.adminGroup = g_settings.adminGroup;
  access.loginToPrint = g_settings.loginToPrint;
  access.serverUid = geteuid();
  SetAccessSettings(access);
  SetTlsCredentialsDirectory(g_settings.stateDirectory + "/ssl");

  pappl_system_t* system = papplSystemCreate(
      PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
          // Beyond loopback, where settings take a password, TLS is
          // offered beside plain HTTP on the same port (https, ipps).
          (g_settings.loopbackOnly ? PAPPL_SOPTIONS_NO_TLS : PAPPL_SOPTIONS_NONE),
      "KQ212 Printer App", g_settings.port, "_print,_universal",
      g_settings.spoolDirectory.c_str(), g_settings.logFile.c_str(), g_settings.logLevel,
      g_settings.authService.empty() ? nullptr : g_settings.authService.c_str(), false);
  if (system == nullptr)
    return nullptr;
  DeviceSettings devices;
  devices.fileFolders = g_settings.fileDeviceFolders;
  devices.stateDirectory = g_settings.stateDirectory;
  devices.outputDirectory = g_settings.fileOutputDirectory;
  devices.timeoutSeconds = g_settings.deviceTimeout;
  AddKq212DeviceSchemes(devices);
  if (g_settings.loopbackOnly)
    papplSystemSetHostName(system, "localhost");
  // PAPPL 1.3.1's web pages look their footer up unchecked: one must be set.
  papplSystemSetFooterHTML(system, (kWebFooterHtml + WebChecksHtml()).c_str());
  papplSystemAddResourceCallback(system, kNetworkDiscoveryPath, "text/plain",
                                 AnswerNetworkDiscovery, nullptr);
  if (!papplSystemAddListeners(system, g_settings.listenHostname.c_str())) {
    std::fprintf(stderr, "kq212-printer-app: cannot listen on %s port %d\n",
                 g_settings.listenHostname.c_str(), g_settings.port);
    papplSystemDelete(system);
    return nullptr;
  }

  // Run by systemd as the service's own user, the server cannot create
  // /run/kq212-printer-app.sock: it listens in its runtime directory, which
  // that name links to.
  const std::string service = ServiceSocketPath(std::getenv("RUNTIME_DIRECTORY"));
  if (!service.empty()) {
    unlink(service.c_str());
    if (!papplSystemAddListeners(system, service.c_str())) {
      std::fprintf(stderr, "kq212-printer-app: cannot listen on %s\n", service.c_str());
      papplSystemDelete(system);
      return nullptr;
    }
    g_serviceSocket = service;
  }

  papplSystemSetPrinterDrivers(system, kDriverCount, kDrivers.data(), Kq212AutoAdd, LimitJobHistory,
                               Kq212DriverCallback, nullptr);
  AddKq212Filters(system);
  pappl_version_t version{};
  std::strncpy(version.name, "KQ212 Printer App", sizeof version.name - 1);
  std::strncpy(version.sversion, kVersion, sizeof version.sversion - 1);
  version.version[0] = 1;
  papplSystemSetVersions(system, 1, &version);
#ifndef KQ212_WITHOUT_REPLACED_ROUTINES
  if (StringPoolIsOurs())
    papplLog(system, PAPPL_LOGLEVEL_DEBUG, "libcups keeps its strings in the server's own pool.");
  else
    papplLog(system, PAPPL_LOGLEVEL_INFO,
             "This libcups calls its string pool inside itself: its own pool, one lock for the "
             "whole server, is used, and many printers at once wait on it.");
#endif

  if (std::string why; !RequeueInterruptedJobs(g_settings.stateFile, why))
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
  SetLoadingState(true);
  const bool loaded = papplSystemLoadState(system, g_settings.stateFile.c_str());
  SetLoadingState(false);
  if (!loaded) {
    papplLog(system, PAPPL_LOGLEVEL_INFO, "No saved state in '%s': starting with no printers.",
             g_settings.stateFile.c_str());
  } else {
    LoadStateDefaults(system, DefaultsFileFor(g_settings.stateFile));
    RenameFormerMedia(system);
  }
  papplSystemIteratePrinters(system, LimitJobHistory, nullptr);
  SetStateFile(g_settings.stateFile);
  papplSystemSetSaveCallback(system, NoteStateChanged, nullptr);
  papplSystemAddTimerCallback(system, 0, 1, WakeUp, nullptr);
  papplSystemAddTimerCallback(system, 0, 10, CleanJobHistory, nullptr);
  papplSystemAddTimerCallback(system, 0, 0, ProtectLocalSocket, nullptr);
  papplSystemAddTimerCallback(system, 0, 0, StartPendingJobs, nullptr);
  papplSystemAddTimerCallback(system, 0, 0, WatchForTermination, nullptr);
  return system;
}

// Gives every thread created without attributes of its own (PAPPL's one
// per connection and one per spooled job) a 1 MiB stack instead of the
// 8 MiB the stack limit sets. glibc keeps 40 MiB of ended threads' stacks
// for reuse, five of 8 MiB: with more connections at once, each ended
// connection's thread unmapped its stack while holding the lock that the
// accepting thread's next pthread_create waits for (seen in stack samples
// with 32 printers printing). The deepest of these threads, poppler
// rendering a PDF page, passes the PDF tests with a quarter of this.
// Sanitized builds, whose frames are larger, keep the default.
void UseSmallerThreadStacks()
{
#ifndef KQ212_SANITIZED
  constexpr size_t kStackBytes = 1024 * 1024;
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) != 0)
    return;
  size_t current = 0;
  if (pthread_attr_getstacksize(&attributes, &current) == 0 && current > kStackBytes &&
      pthread_attr_setstacksize(&attributes, kStackBytes) == 0)
    pthread_setattr_default_np(&attributes);
  pthread_attr_destroy(&attributes);
#endif
}

}  // namespace

#ifdef KQ212_SANITIZED
// Leaks inside PAPPL 1.3.1, not in this program: papplMainloop never frees
// the options it parses (cupsAddOption), nor the connection a client
// sub-command such as shutdown opens (httpConnect2), nor the copy of the
// footer that papplSystemSetFooterHTML keeps, nor a one-shot timer that
// its run loop takes out (papplSystemAddTimerCallback). This program
// allocates nothing through libcups itself.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libcups.so\nleak:papplSystemSetFooterHTML\nleak:papplSystemAddTimerCallback\n";
}
#endif

// Runs PAPPL's main loop with the KQ212 drivers.
int main(int argc, char* argv[])
{
  // Sub-commands given -o state-directory=DIR talk to the server of that
  // directory, on a local socket named after it (app/server_path.cpp).
  const bool server = argc > 1 && std::strcmp(argv[1], "server") == 0;
  g_serving = server;
  if (server)
    UseSmallerThreadStacks();
#ifndef KQ212_WITHOUT_REPLACED_ROUTINES
  // A server runs only where PAPPL still calls the routines replaced here;
  // the other sub-commands are clients and need none of them.
  if (server) {
    std::string refusal;
    if (!CheckRoutineBindings(refusal)) {
      std::fprintf(stderr, "%s\n", refusal.c_str());
      return 1;
    }
  }
#endif
  const std::string directory = TakeStateDirectoryOption(argc, argv, server);
  static std::string programName;
  if (!directory.empty()) {
    programName = ProgramNameFor(directory);
    UseSocketName(programName);
  }
  g_localSocket = LocalSocketPath(ProgramNameFor(directory), geteuid() == 0);
  // A sub-command talks only to a server of its own user's or root's: a
  // socket another user made in the shared temporary folder is not trusted.
  // The service's name for its socket, with the service stopped: a
  // sub-command that needs a server says so, where PAPPL would start a
  // server of root's own on the service's state.
  const bool local = argc > 1 && (std::strcmp(argv[1], "drivers") == 0 ||
                                  std::strcmp(argv[1], "devices") == 0 ||
                                  std::strcmp(argv[1], "autoadd") == 0);
  if (!server && !local && argc > 1 && LocalSocketLinkLeadsNowhere(g_localSocket)) {
    std::fprintf(stderr,
                 "kq212-printer-app: no server behind '%s': start the service "
                 "(systemctl start kq212-printer-app).\n",
                 g_localSocket.c_str());
    return 1;
  }
  if (!server && argc > 1 && !LocalSocketIsTrusted(g_localSocket)) {
    std::fprintf(stderr,
                 "kq212-printer-app: the local socket '%s' belongs to another user; not using "
                 "it.\n",
                 g_localSocket.c_str());
    return 1;
  }
  // status, alone or with -d PRINTER, is answered here (app/status_command.h).
  if (argc == 2 && std::strcmp(argv[1], "status") == 0)
    return ShowStatus(g_localSocket, "");
  if (argc == 4 && std::strcmp(argv[1], "status") == 0 && std::strcmp(argv[2], "-d") == 0)
    return ShowStatus(g_localSocket, argv[3]);
  // The arguments as PAPPL's main loop takes them (copies with -o).
  static std::vector<std::string> args(argv + 1, argv + argc);
  if (argc > 1 && std::strcmp(argv[1], "submit") == 0) {
    std::string error;
    if (!CopiesAsJobOption(args, error)) {
      std::fprintf(stderr, "kq212-printer-app: %s\n", error.c_str());
      return 1;
    }
  }
  static std::vector<char*> loopArgv;
  loopArgv.push_back(argv[0]);
  for (std::string& arg : args)
    loopArgv.push_back(arg.data());
  loopArgv.push_back(nullptr);
  argc = static_cast<int>(loopArgv.size()) - 1;
  argv = loopArgv.data();
  const int status =
      papplMainloop(argc, argv, kVersion, nullptr, kDriverCount, kDrivers.data(), Kq212AutoAdd,
                    Kq212DriverCallback, nullptr, nullptr, CreateSystem, nullptr, nullptr);
  // The main loop leaves its local sockets behind; a server of its own state
  // directory removes them, so that stopped servers leave no files in /run.
  if (server && !directory.empty()) {
    unlink(g_localSocket.c_str());
  }
  if (!g_serviceSocket.empty())
    unlink(g_serviceSocket.c_str());
  return status;
}
