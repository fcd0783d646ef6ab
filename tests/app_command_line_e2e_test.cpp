// The application's sub-commands as a person runs them: copies given with
// -n, a printer deleted, devices listed, help, and messages that name the
// program; the -n translation itself, without a server.

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "bench/app_pwg_raster.h"
#include "tests/support/app_server.h"
#include "tests/support/app_server_fixture.h"
#include "tests/support/rectangle_png.h"
#include "tests/support/run_process.h"
#include "tools/preview/label_stream.h"

namespace {

// One command line given to CopiesAsJobOption, and what it becomes.
struct CopiesCase {
  std::vector<std::string> args;
  bool ok;
  std::vector<std::string> becomes;  // when ok
};

TEST(AppCommandLine, CopiesGivenWithNBecomeTheCopiesOption)
{
  const CopiesCase cases[] = {
      {{"-d", "lab", "-n", "2", "a.png"}, true, {"-d", "lab", "-o", "copies=2", "a.png"}},
      {{"-n", "999", "-"}, true, {"-o", "copies=999", "-"}},
      {{"-n", "007", "a.png"}, true, {"-o", "copies=7", "a.png"}},
      // A value that follows -o or -d is never taken for -n.
      {{"-d", "-n", "a.png"}, true, {"-d", "-n", "a.png"}},
      {{"-o", "copies=3", "a.png"}, true, {"-o", "copies=3", "a.png"}},
      {{"a.png"}, true, {"a.png"}},
      {{"-n"}, false, {}},
      {{"-n", "0", "a.png"}, false, {}},
      {{"-n", "1000", "a.png"}, false, {}},
      {{"-n", "two", "a.png"}, false, {}},
      {{"-n", "2x", "a.png"}, false, {}},
      {{"-n", "-2", "a.png"}, false, {}},
      {{"-n", "", "a.png"}, false, {}},
  };
  for (const CopiesCase& c : cases) {
    std::string line;
    for (const std::string& arg : c.args)
      line += "[" + arg + "]";
    SCOPED_TRACE(line);
    std::vector<std::string> args = c.args;
    std::string error;
    ASSERT_EQ(CopiesAsJobOption(args, error), c.ok) << error;
    if (c.ok)
      EXPECT_EQ(args, c.becomes);
    else
      EXPECT_NE(error.find("copies"), std::string::npos) << error;
  }
}

class AppCommands : public AppServerTest {
 protected:
  // The labels the device got for the job named job.
  size_t LabelsPrinted(const std::string& job)
  {
    const std::string printed = DeviceOutput(dir_ + "/out", job);
    const ParsedStream stream = ParseLabelStream(printed);
    EXPECT_FALSE(stream.error) << job;
    size_t labels = 0;
    for (const PrintedLabel& label : stream.labels)
      labels += static_cast<size_t>(label.copies);
    return labels;
  }

  // Waits until the server has ended every job of the printer.
  void AwaitJobs(const std::string& printer)
  {
    for (int i = 0; i < 400; ++i) {
      std::string out;
      RunAppCommand(server_, {"jobs", "-d", printer}, out);
      if (out.find("pending") == std::string::npos && out.find("processing") == std::string::npos)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "the jobs of " << printer << " did not end";
  }
};

// "submit -n 2" prints two labels, as "-o copies=2" does; PAPPL's main loop
// dropped -n and printed one.
TEST_F(AppCommands, SubmitWithCopiesPrintsThatManyLabels)
{
  std::string error;
  ASSERT_TRUE(AddFilePrinter(server_, "kq", "kq212_203dpi", dir_ + "/out", error)) << error;
  const std::string png = dir_ + "/rect.png", pwg = dir_ + "/label.pwg";
  ASSERT_TRUE(WriteRectanglePng(png));
  PwgPageKind label;
  label.width = 5080;
  label.length = 2540;
  ASSERT_TRUE(WritePwgRaster(pwg, label, 1));
  struct Way {
    const char* job;
    const std::string& document;
    std::vector<std::string> copies;
    size_t labels;
  };
  const Way ways[] = {
      {"none", png, {}, 1},
      {"n2", png, {"-n", "2"}, 2},
      {"n3", png, {"-n", "3"}, 3},
      {"option2", png, {"-o", "copies=2"}, 2},
      {"rasterN2", pwg, {"-n", "2"}, 2},
      {"rasterOption3", pwg, {"-o", "copies=3"}, 3},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.job);
    std::vector<std::string> args = {"submit", "-d", "kq", "-t", way.job};
    args.insert(args.end(), way.copies.begin(), way.copies.end());
    args.push_back(way.document);
    std::string out;
    ASSERT_EQ(RunAppCommand(server_, args, out), 0) << out;
    AwaitJobs("kq");
    EXPECT_EQ(LabelsPrinted(way.job), way.labels) << ServerLogTail(server_);
  }
  std::string out;
  EXPECT_EQ(RunAppCommand(server_, {"submit", "-d", "kq", "-n", "0", png}, out), 1);
  EXPECT_EQ(out, "kq212-printer-app: The number of copies must be a whole number from 1 to 999, "
                 "not '0'.\n");
}

// A printer added while the server runs is deleted: exit status 0, gone
// from the list, and gone after a restart. (PAPPL 1.3.1 reported such a
// printer's id as 0, and delete refused: "Unable to get information for
// printer: successful-ok".)
TEST_F(AppCommands, DeleteRemovesThePrinterForGood)
{
  std::string error;
  ASSERT_TRUE(AddFilePrinter(server_, "keep", "kq212_203dpi", dir_ + "/out", error)) << error;
  ASSERT_TRUE(AddFilePrinter(server_, "gone", "kq212_300dpi", dir_ + "/out", error)) << error;
  // (A sanitized build adds its report after the output: only the start
  // of the output is compared.)
  std::string out;
  ASSERT_EQ(RunAppCommand(server_, {"delete", "-d", "gone"}, out), 0) << out;
  EXPECT_EQ(out.find("kq212-printer-app:"), std::string::npos) << out;
  ASSERT_EQ(RunAppCommand(server_, {"printers"}, out), 0) << out;
  EXPECT_EQ(out.rfind("keep\n", 0), 0u) << out;
  EXPECT_EQ(out.find("gone"), std::string::npos) << out;

  ASSERT_TRUE(StopAppServer(server_));
  EXPECT_EQ(ReadFile(server_.stateDir + "/kq212-printer-app.state").find("name=\"gone\""),
            std::string::npos);
  ASSERT_TRUE(StartAppServer(server_, dir_, error)) << error;
  ASSERT_EQ(RunAppCommand(server_, {"printers"}, out), 0) << out;
  EXPECT_EQ(out.rfind("keep\n", 0), 0u) << out;
  EXPECT_EQ(out.find("gone"), std::string::npos) << out;
  // The one that was there at the start is deleted too.
  ASSERT_EQ(RunAppCommand(server_, {"delete", "-d", "keep"}, out), 0) << out;
  ASSERT_EQ(RunAppCommand(server_, {"printers"}, out), 0) << out;
  EXPECT_EQ(out.find("keep"), std::string::npos) << out;
}

// Listing devices never kills the process; without avahi-daemon (as on a
// fresh machine or in a container) it says that network discovery needs it.
TEST_F(AppCommands, DevicesAreListedWithoutAvahiDaemon)
{
  std::string out;
  EXPECT_EQ(RunAppCommand(server_, {"devices"}, out), 0) << out;
  const bool avahi = std::filesystem::exists("/run/avahi-daemon/pid");
  if (!avahi) {
    EXPECT_NE(out.find("DNS-SD discovery needs avahi-daemon"), std::string::npos) << out;
  }
  // The server is still there.
  EXPECT_EQ(RunAppCommand(server_, {"printers"}, out), 0) << out;
}

// status says what the server and a printer do, since when (the server's
// start for a state that never changed, not 1970), with the reasons after
// a colon; a printer the server does not have is an error. (PAPPL printed
// "since Thu, 01 Jan 1970", "GMTpaused." and exit status 0 for any name.)
TEST_F(AppCommands, StatusSaysWhatTheServerAndItsPrintersDo)
{
  std::string out;
  ASSERT_EQ(RunAppCommand(server_, {"status"}, out), 0) << out;
  EXPECT_EQ(out.rfind("Running, idle since ", 0), 0u) << out;
  EXPECT_NE(out.find(" GMT.\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("1970"), std::string::npos) << out;

  std::string error;
  ASSERT_TRUE(AddFilePrinter(server_, "kq", "kq212_203dpi", dir_ + "/out", error)) << error;
  struct Step {
    std::vector<std::string> command;  // run before status -d kq, if any
    const char* starts;
    const char* ends;
  };
  const Step steps[] = {
      {{}, "Running, idle since ", " GMT.\n"},
      {{"pause", "-d", "kq"}, "Running, stopped since ", " GMT: paused.\n"},
      {{"resume", "-d", "kq"}, "Running, idle since ", " GMT.\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.starts);
    if (!step.command.empty()) {
      ASSERT_EQ(RunAppCommand(server_, step.command, out), 0) << out;
    }
    ASSERT_EQ(RunAppCommand(server_, {"status", "-d", "kq"}, out), 0) << out;
    EXPECT_EQ(out.rfind(step.starts, 0), 0u) << out;
    const std::string line = out.substr(0, out.find('\n') + 1);
    ASSERT_GE(line.size(), std::strlen(step.ends));
    EXPECT_EQ(line.substr(line.size() - std::strlen(step.ends)), step.ends) << out;
    EXPECT_EQ(out.find("1970"), std::string::npos) << out;
  }
  EXPECT_EQ(RunAppCommand(server_, {"status", "-d", "nosuch"}, out), 1);
  EXPECT_EQ(out.rfind("kq212-printer-app: The server has no printer named 'nosuch'.\n", 0), 0u) << out;
}

// What a person reads: help exits 0, and messages begin with the program's
// own name, even with a state directory of the server's own.
TEST_F(AppCommands, HelpAndMessagesReadAsWritten)
{
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* starts;  // the output's first bytes
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: kq212-printer-app SUB-COMMAND"},
      {{"submit", "--help"}, 0, "Usage: kq212-printer-app SUB-COMMAND"},
      {{"add", "-d", "x", "-m", "kq212_203dpi"}, 1, "kq212-printer-app: Missing '-v DEVICE-URI'."},
      {{"delete", "-d", "nosuch"}, 1, "kq212-printer-app: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    std::string out;
    EXPECT_EQ(RunAppCommand(server_, c.args, out), c.status) << out;
    EXPECT_EQ(out.rfind(c.starts, 0), 0u) << out;
    EXPECT_EQ(out.find("successful-ok"), std::string::npos) << out;
  }
}

}  // namespace
