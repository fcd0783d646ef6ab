// The server sub-command's options: where the state, spool and log go, the
// listen address and port, the log level, and the values refused.

#include <string>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cups/cups.h>
#include <gtest/gtest.h>

#include "app/local_socket.h"
#include "app/server_options.h"
#include "tests/support/run_process.h"

namespace {

// Parses "NAME=VALUE ..." as the server would get them with -o.
bool Parse(const char* text, bool root, const char* home, const char* xdg, ServerSettings& settings,
           std::string& error)
{
  cups_option_t* options = nullptr;
  const int count = cupsParseOptions(text, 0, &options);
  const bool ok = ParseServerSettings(count, options, root, home, xdg, settings, error);
  cupsFreeOptions(count, options);
  return ok;
}

struct DirectoryCase {
  const char* options;
  bool root;
  const char* home;
  const char* xdg;
  const char* directory;
};

TEST(AppServerOptions, StateFileSpoolAndLogLiveInTheStateDirectory)
{
  const DirectoryCase cases[] = {
      {"", true, "/root", nullptr, "/var/lib/kq212-printer-app"},
      {"", false, "/home/ann", nullptr, "/home/ann/.local/state/kq212-printer-app"},
      {"", false, "/home/ann", "/home/ann/state", "/home/ann/state/kq212-printer-app"},
      {"", false, "/home/ann", "relative", "/home/ann/.local/state/kq212-printer-app"},
      {"state-directory=/srv/labels/", true, "/root", nullptr, "/srv/labels"},
      {"state-directory=/tmp/x", false, nullptr, nullptr, "/tmp/x"},
  };
  for (const DirectoryCase& c : cases) {
    SCOPED_TRACE(std::string(c.options) + (c.root ? " as root" : " as a user"));
    ServerSettings settings;
    std::string error;
    ASSERT_TRUE(Parse(c.options, c.root, c.home, c.xdg, settings, error)) << error;
    const std::string dir = c.directory;
    EXPECT_EQ(settings.stateDirectory, dir);
    EXPECT_EQ(settings.stateFile, dir + "/kq212-printer-app.state");
    EXPECT_EQ(settings.spoolDirectory, dir + "/spool");
    EXPECT_EQ(settings.logFile, dir + "/kq212-printer-app.log");
    EXPECT_EQ(settings.ownStateDirectory, std::string(c.options).find("state-directory") == 0);
  }
}

TEST(AppServerOptions, ListenAddressPortAndLogLevel)
{
  ServerSettings settings;
  std::string error;
  ASSERT_TRUE(Parse("", true, "/root", nullptr, settings, error)) << error;
  EXPECT_EQ(settings.listenHostname, "localhost");  // loopback only by default
  EXPECT_TRUE(settings.loopbackOnly);
  EXPECT_EQ(settings.port, kDefaultPort);
  EXPECT_EQ(settings.logLevel, PAPPL_LOGLEVEL_INFO);

  ASSERT_TRUE(Parse("listen-hostname=* server-port=9100 log-level=debug", true, "/root", nullptr,
                    settings, error)) << error;
  EXPECT_EQ(settings.listenHostname, "*");
  EXPECT_FALSE(settings.loopbackOnly);
  EXPECT_EQ(settings.port, 9100);
  EXPECT_EQ(settings.logLevel, PAPPL_LOGLEVEL_DEBUG);

  ASSERT_TRUE(Parse("listen-hostname=127.0.0.1", true, "/root", nullptr, settings, error));
  EXPECT_TRUE(settings.loopbackOnly);
}

TEST(AppServerOptions, BadValuesAreRefusedWithAReason)
{
  for (const char* options : {"server-port=0", "server-port=65536", "server-port=80x", "server-port=",
                              "log-level=loud", "state-directory=relative/dir", "listen-hostname="}) {
    SCOPED_TRACE(options);
    ServerSettings settings;
    std::string error;
    EXPECT_FALSE(Parse(options, true, "/root", nullptr, settings, error));
    EXPECT_FALSE(error.empty());
  }
  ServerSettings settings;
  std::string error;
  EXPECT_FALSE(Parse("", false, nullptr, nullptr, settings, error)) << "a user with no HOME";
}

// Each state directory has a local socket of its own; no directory keeps the
// usual name.
TEST(AppLocalSocket, NamedAfterTheStateDirectory)
{
  EXPECT_EQ(ProgramNameFor(""), "kq212-printer-app");
  EXPECT_NE(ProgramNameFor("/tmp/a"), ProgramNameFor("/tmp/b"));
  EXPECT_EQ(ProgramNameFor("/tmp/a"), ProgramNameFor("/tmp/a"));
  EXPECT_EQ(ProgramNameFor("/tmp/a").rfind("kq212-printer-app-", 0), 0u);
  EXPECT_EQ(LocalSocketPath("kq212-printer-app", true), "/run/kq212-printer-app.sock");
}

// systemd's runtime directory, as it sets it: the first of a list, never a
// relative or empty one.
TEST(AppLocalSocket, ServiceSocketIsInTheRuntimeDirectory)
{
  const struct {
    const char* runtimeDirectory;
    const char* path;
  } kCases[] = {
      {"/run/kq212-printer-app", "/run/kq212-printer-app/kq212-printer-app.sock"},
      {"/run/kq212-printer-app/", "/run/kq212-printer-app/kq212-printer-app.sock"},
      {"/run/a:/run/b", "/run/a/kq212-printer-app.sock"},
      {nullptr, ""},
      {"", ""},
      {"run/a", ""},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(ServiceSocketPath(c.runtimeDirectory), c.path)
        << (c.runtimeDirectory ? c.runtimeDirectory : "(unset)");
}

// Makes a listening-free local socket file at path; false when it cannot.
bool MakeSocketFile(const std::string& path)
{
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return false;
  path.copy(address.sun_path, path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const bool made = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0)
    close(fd);
  return made;
}

// Which names a sub-command trusts: its own user's or root's sockets, and
// links root made to a socket (the service's name in /run); never a link
// of another user's, nor one to something that is not a socket. A root
// link that leads nowhere is the stopped service.
TEST(AppLocalSocket, TrustsOnlyWhatItsUserOrRootMade)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root: the cases are links and sockets of root's and of nobody's";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string dir = MakeTempDir();
  ASSERT_TRUE(MakeSocketFile(dir + "/socket"));
  ASSERT_TRUE(MakeSocketFile(dir + "/nobodys-socket"));
  ASSERT_EQ(lchown((dir + "/nobodys-socket").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(symlink("socket", (dir + "/link").c_str()), 0);
  ASSERT_EQ(symlink("nobodys-socket", (dir + "/link-to-nobodys").c_str()), 0);
  ASSERT_EQ(symlink("socket", (dir + "/nobodys-link").c_str()), 0);
  ASSERT_EQ(lchown((dir + "/nobodys-link").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(symlink("missing", (dir + "/dangling").c_str()), 0);
  ASSERT_EQ(symlink("/etc/hostname", (dir + "/link-to-file").c_str()), 0);
  const struct {
    const char* name;
    bool trusted;
    bool leadsNowhere;
  } kCases[] = {
      {"none", true, false},           {"socket", true, false},
      {"nobodys-socket", false, false}, {"link", true, false},
      {"link-to-nobodys", true, false}, {"nobodys-link", false, false},
      {"dangling", false, true},       {"link-to-file", false, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(LocalSocketIsTrusted(dir + "/" + c.name), c.trusted) << c.name;
    EXPECT_EQ(LocalSocketLinkLeadsNowhere(dir + "/" + c.name), c.leadsNowhere) << c.name;
  }
  RemoveTree(dir);
}

TEST(AppLocalSocket, StateDirectoryOptionIsTakenOutForClients)
{
  char arg0[] = "kq212-printer-app", add[] = "add", o1[] = "-o", dir[] = "state-directory=/srv/x/",
       d[] = "-d", name[] = "labels", o2[] = "-ostate-directory=/srv/y";
  char* argv[] = {arg0, add, o1, dir, d, name, o2, nullptr};
  int argc = 7;
  EXPECT_EQ(TakeStateDirectoryOption(argc, argv, false), "/srv/y");  // the last one given
  ASSERT_EQ(argc, 4);
  EXPECT_STREQ(argv[1], "add");
  EXPECT_STREQ(argv[2], "-d");
  EXPECT_STREQ(argv[3], "labels");
  EXPECT_EQ(argv[4], nullptr);

  char server[] = "server";
  char* kept[] = {arg0, server, o1, dir, nullptr};
  int keptCount = 4;
  EXPECT_EQ(TakeStateDirectoryOption(keptCount, kept, true), "/srv/x");
  EXPECT_EQ(keptCount, 4);  // the server reads it again from its options
}

}  // namespace

struct AuthCase {
  const char* options;
  const char* service;  // the PAM service the server asks, "" for none
};

TEST(AppServerOptions, ChangesFromOtherMachinesNeedAnAuthenticationService)
{
  const AuthCase cases[] = {
      {"", ""},                                        // loopback only: none
      {"listen-hostname=127.0.0.1", ""},
      {"listen-hostname=*", "login"},                  // beyond loopback: always one
      {"listen-hostname=printhost.example", "login"},
      {"listen-hostname=* auth-service=cups", "cups"},
      {"auth-service=other", "other"},                 // asked for on loopback too
  };
  for (const AuthCase& c : cases) {
    SCOPED_TRACE(c.options);
    ServerSettings settings;
    std::string error;
    ASSERT_TRUE(Parse(c.options, true, "/root", nullptr, settings, error)) << error;
    EXPECT_EQ(settings.authService, c.service);
  }
  for (const char* options : {"auth-service=", "listen-hostname=* auth-service=../etc/passwd"}) {
    SCOPED_TRACE(options);
    ServerSettings settings;
    std::string error;
    EXPECT_FALSE(Parse(options, true, "/root", nullptr, settings, error));
    EXPECT_NE(error.find("auth-service"), std::string::npos) << error;
  }
}
