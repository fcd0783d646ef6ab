// How the server's state reaches the disk: a change of settings is
// answered only once it is saved; a full disk refuses the change with
// server-error-internal-error (exit status 1 for a sub-command), leaves the
// old files whole and is logged; a restart on the full disk, and after
// space is freed, finds every printer; and kill -9 at any moment of a run
// of changes keeps the last change that was answered.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/app_server.h"
#include "tests/support/app_server_fixture.h"
#include "tests/support/run_process.h"
#include "tests/support/small_tmpfs.h"

namespace {

constexpr const char* kStateFile = "kq212-printer-app.state";
constexpr const char* kDefaultsFile = "kq212-printer-app.state.defaults";
constexpr const char* kNotSaved = "Unable to save the printer's settings: No space left on device";

// A Set-Printer-Attributes answer: its status and status-message.
struct SetAnswer {
  ipp_status_t status = IPP_STATUS_ERROR_INTERNAL;
  std::string message;
};

// Sets the printer's configured darkness and print-speed default by IPP.
SetAnswer SetDarknessAndSpeed(http_t* http, const AppServer& server, const char* printer,
                              int darkness, int speed)
{
  const std::string uri = PrinterUri(server, printer);
  ipp_t* request = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
  ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "printer-darkness-configured", darkness);
  ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "print-speed-default", speed);
  Ipp response(cupsDoRequest(http, request, ("/ipp/print/" + std::string(printer)).c_str()));
  SetAnswer answer;
  answer.status = response ? ippGetStatusCode(response.get()) : cupsLastError();
  if (response)
    if (ipp_attribute_t* a = ippFindAttribute(response.get(), "status-message", IPP_TAG_TEXT))
      answer.message = ippGetString(a, 0, nullptr);
  return answer;
}

// The printer's configured darkness and print-speed default; -1 each when
// the printer is not there.
std::pair<int, int> DarknessAndSpeed(const AppServer& server, const char* printer)
{
  const Http http = ConnectToServer(server);
  if (!http)
    return {-1, -1};
  const std::string uri = PrinterUri(server, printer);
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
  Ipp response(cupsDoRequest(http.get(), request, ("/ipp/print/" + std::string(printer)).c_str()));
  if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
    return {-1, -1};
  ipp_attribute_t* darkness =
      ippFindAttribute(response.get(), "printer-darkness-configured", IPP_TAG_INTEGER);
  ipp_attribute_t* speed = ippFindAttribute(response.get(), "print-speed-default", IPP_TAG_INTEGER);
  return {darkness ? ippGetInteger(darkness, 0) : -1, speed ? ippGetInteger(speed, 0) : -1};
}

// The print-speed default of change number n of a run: 2 to 6 in/s, in
// 2540ths of an inch per second.
int SpeedFor(int n)
{
  return 2540 * (2 + n % 5);
}

class AppStateSaver : public AppServerFolderTest {};

TEST_F(AppStateSaver, AFullDiskRefusesTheChangeAndKeepsTheSavedState)
{
  SmallTmpfs disk(dir_ + "/state", 4 * 1024 * 1024);
  if (!disk.mounted())
    GTEST_SKIP() << "no small disk for the state directory: " << disk.why();
  std::string error;
  ASSERT_NO_FATAL_FAILURE(StartWithLabPrinter());
  std::string out;
  ASSERT_EQ(RunAppCommand(server_, {"modify", "-d", "lab", "-o", "printer-darkness-configured=50"},
                          out),
            0)
      << out;
  const std::string state = server_.stateDir + "/" + kStateFile;
  const std::string defaults = server_.stateDir + "/" + kDefaultsFile;
  const std::string savedState = ReadFile(state);
  const std::string savedDefaults = ReadFile(defaults);
  ASSERT_NE(savedState.find("printer-darkness-configured 50"), std::string::npos) << savedState;

  ASSERT_TRUE(disk.FillUp("filler"));
  struct Refused {
    const char* what;
    std::vector<std::string> args;
  };
  const Refused refused[] = {
      {"modify", {"modify", "-d", "lab", "-o", "printer-darkness-configured=60"}},
      {"add", {"add", "-d", "second", "-v", "file://" + dir_ + "/lab", "-m", "kq212_203dpi"}},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(RunAppCommand(server_, r.args, out), 1) << out;
    EXPECT_NE(out.find(kNotSaved), std::string::npos) << out;
  }
  {
    const Http http = ConnectToServer(server_);
    ASSERT_TRUE(http);
    const SetAnswer answer = SetDarknessAndSpeed(http.get(), server_, "lab", 70, 10160);
    EXPECT_EQ(answer.status, IPP_STATUS_ERROR_INTERNAL) << ippErrorString(answer.status);
    EXPECT_EQ(answer.message, kNotSaved);
  }
  EXPECT_EQ(ReadFile(state), savedState) << "the saved state changed on a full disk";
  EXPECT_EQ(ReadFile(defaults), savedDefaults);
  for (const auto& entry : std::filesystem::directory_iterator(server_.stateDir))
    EXPECT_NE(entry.path().extension(), ".new") << entry.path() << " is left behind";
  // The log may sit on the full disk: the server says it on its standard error too.
  EXPECT_NE(ReadFile(dir_ + "/server.out")
                .find("Unable to save the printer's settings to '" + state +
                      "': No space left on device"),
            std::string::npos)
      << ReadFile(dir_ + "/server.out");

  // A restart on the full disk finds the printer as it was saved.
  ASSERT_TRUE(StopAppServer(server_));
  ASSERT_TRUE(StartAppServer(server_, dir_, error)) << error;
  EXPECT_EQ(DarknessAndSpeed(server_, "lab").first, 50);
  EXPECT_EQ(DarknessAndSpeed(server_, "second").first, -1) << "a refused printer came back";

  // Space again: the next change is saved, and a crash right after keeps it.
  ASSERT_EQ(unlink((server_.stateDir + "/filler").c_str()), 0);
  ASSERT_EQ(RunAppCommand(server_, {"modify", "-d", "lab", "-o", "printer-darkness-configured=80"},
                          out),
            0)
      << out;
  KillAppServer(server_);
  ASSERT_TRUE(StartAppServer(server_, dir_, error)) << error;
  EXPECT_EQ(DarknessAndSpeed(server_, "lab").first, 80);
}

// The darkness of change number n of a run: 1 to 100, then 1 again.
int DarknessFor(int n)
{
  return 1 + n % 100;
}

TEST_F(AppStateSaver, KillNineDuringChangesKeepsTheLastAnsweredOne)
{
  // Even rounds kill the server at a random moment of a run of changes;
  // odd rounds kill it the moment a change is answered.
  std::string error;
  ASSERT_NO_FATAL_FAILURE(StartWithLabPrinter());
  std::mt19937 random(20261225);
  int next = 0;  // the number of the round's first change
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool onAnswer = round % 2 == 1;
    const int changes = 1 + static_cast<int>(random() % 20);
    std::atomic<int> answered{-1};
    std::atomic<bool> stop{false};
    std::string refused;
    std::thread changer([&] {
      const Http http = ConnectToServer(server_);
      if (!http)
        refused = std::string("cannot connect: ") + cupsLastErrorString();
      for (int n = next; http && !stop; ++n) {
        const SetAnswer answer =
            SetDarknessAndSpeed(http.get(), server_, "lab", DarknessFor(n), SpeedFor(n));
        if (answer.status != IPP_STATUS_OK) {
          refused = ippErrorString(answer.status) + (": " + answer.message);
          return;  // the server is gone
        }
        answered = n;
        if (onAnswer && n == next + changes - 1) {
          KillAppServer(server_);
          return;
        }
      }
    });
    if (!onAnswer) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 200));
      KillAppServer(server_);
      stop = true;
    }
    changer.join();
    const int last = answered;
    ASSERT_GE(last, next) << "no change was answered before the kill: " << refused;
    ASSERT_TRUE(StartAppServer(server_, dir_, error)) << error;
    // Each setting as the last change answered left it, or as the change
    // under way when the server died left it: the state file and the
    // defaults file are each written whole, one after the other.
    const auto [darkness, speed] = DarknessAndSpeed(server_, "lab");
    EXPECT_TRUE(darkness == DarknessFor(last) || (!onAnswer && darkness == DarknessFor(last + 1)))
        << "darkness " << darkness << " after the last answered change to " << DarknessFor(last);
    EXPECT_TRUE(speed == SpeedFor(last) || (!onAnswer && speed == SpeedFor(last + 1)))
        << "print-speed-default " << speed << " after the last answered change to "
        << SpeedFor(last);
    next = last + 2;
  }
}

TEST_F(AppStateSaver, AJobThatEndsJustBeforeShutdownIsSaved)
{
  // A job's end is written within a second, or when the server stops,
  // whichever comes first: stopped at once, the server still writes it.
  ASSERT_NO_FATAL_FAILURE(StartWithLabPrinter());
  const std::string document = dir_ + "/label.kq212";
  WriteFile(document, "SIZE 50 mm,25 mm\r\nCLS\r\nPRINT 1,1\r\n");
  const JobOutcome job = PrintDocument(server_, "lab", document, "application/vnd.kq212", "last",
                                       nullptr, nullptr);
  ASSERT_EQ(job.error, "");
  ASSERT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.message;
  ASSERT_TRUE(StopAppServer(server_));
  const std::string state = ReadFile(server_.stateDir + "/" + kStateFile);
  bool saved = false;
  std::istringstream lines(state);
  for (std::string line; std::getline(lines, line);)
    saved = saved || (line.rfind("Job ", 0) == 0 &&
                      line.find(" id=\"" + std::to_string(job.id) + "\"") != std::string::npos &&
                      line.find(" name=\"last\"") != std::string::npos &&
                      line.find(" state=\"9\"") != std::string::npos);
  EXPECT_TRUE(saved) << "no completed job " << job.id << " in the state file:\n" << state;
}

}  // namespace
