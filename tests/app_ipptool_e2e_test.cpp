// CUPS's own IPP test files (ipp-1.1, ipp-2.0, ipp-everywhere) run by
// ipptool against the printer application, with a PWG raster for -f.
// ipp-everywhere.test reads PWG sample files at parse time that Debian does
// not ship: the test writes those the printer's resolution and sgray_8 can
// print (so they really print) and leaves the others empty (their tests are
// skipped for resolutions and color spaces the printer does not have).

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bench/app_pwg_raster.h"
#include "tests/support/app_server.h"
#include "tests/support/run_process.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kIppToolDir = "/usr/share/cups/ipptool";

// What PAPPL 1.3.1 does not implement or the KQ212 does not do: the only
// expectations allowed to fail, all in ipp-everywhere's test of PWG 5100.14
// required attributes. The README lists each with its reason.
const std::set<std::string> kUnimplemented = {
    "identify-actions-default",         "identify-actions-supported",
    "preferred-attributes-supported",   "overrides-supported",
    "print-rendering-intent-default",   "print-rendering-intent-supported",
    "printer-supply",                   "printer-supply-description",
    "pwg-raster-document-sheet-back",
};
constexpr const char* kAttributesTest = "PWG 5100.14 section 5.1/5.2 - Required Operations and Attributes";

struct IppToolRun {
  int exitStatus = -1;
  int passed = 0, failed = 0, skipped = 0;
  std::vector<std::string> unexpected;  // failures outside the allowed list
  std::string output;
};

// Reads ipptool's -t output: counts results and collects every failure that
// is not an expectation on an attribute of kUnimplemented.
void ReadResults(IppToolRun& run)
{
  std::istringstream lines(run.output);
  std::string line, failing;
  while (std::getline(lines, line)) {
    const bool pass = line.find("[PASS]") != std::string::npos;
    const bool fail = line.find("[FAIL]") != std::string::npos;
    const bool skip = line.find("[SKIP]") != std::string::npos;
    run.passed += pass;
    run.failed += fail;
    run.skipped += skip;
    if (pass || skip)
      failing.clear();
    if (fail) {
      failing = line.substr(0, line.find("[FAIL]"));
      failing.erase(0, failing.find_first_not_of(' '));
      failing.erase(failing.find_last_not_of(' ') + 1);
      continue;
    }
    if (failing.empty())
      continue;
    const std::size_t at = line.find("EXPECTED: ");
    if (at == std::string::npos)
      continue;
    std::string attribute = line.substr(at + 10);
    attribute = attribute.substr(0, attribute.find(' '));
    if (failing != kAttributesTest || kUnimplemented.count(attribute) == 0)
      run.unexpected.push_back(failing + ": " + line.substr(at));
  }
}

class AppIppTool : public ::testing::Test {
 protected:
  void SetUp() override
  {
    if (access("/usr/bin/ipptool", X_OK) != 0 || !fs::exists(std::string(kIppToolDir) + "/ipp-everywhere.test"))
      GTEST_SKIP() << "needs ipptool and its test files (Debian: cups-ipp-utils)";
    dir_ = MakeTempDir();
    std::string error;
    ASSERT_TRUE(StartAppServer(server_, dir_, error)) << error;
    ASSERT_TRUE(AddFilePrinter(server_, "kq203", "kq212_203dpi", dir_ + "/out203", error)) << error;
    ASSERT_TRUE(AddFilePrinter(server_, "kq300", "kq212_300dpi", dir_ + "/out300", error)) << error;
    raster_ = dir_ + "/label.pwg";
    ASSERT_TRUE(WritePwgRaster(raster_, PwgPageKind{}, 1));
    CopyTestFiles();
    // The tests want printer-up-time > 0: a second after the printers exist.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  void TearDown() override
  {
    if (dir_.empty())
      return;
    EXPECT_TRUE(StopAppServer(server_));
    RemoveTree(dir_);
  }

  // CUPS's test files in the test's folder, with the PWG samples they name.
  void CopyTestFiles()
  {
    tests_ = dir_ + "/ipptool";
    fs::create_directories(tests_);
    for (const auto& entry : fs::directory_iterator(kIppToolDir))
      if (entry.path().extension() == ".test")
        fs::copy_file(entry.path(), tests_ + "/" + entry.path().filename().string());
    std::istringstream text(ReadFile(tests_ + "/ipp-everywhere.test"));
    std::string word;
    while (text >> word) {
      const std::size_t at = word.find("pwg-raster-samples-");
      if (at == std::string::npos)
        continue;
      std::string name = word.substr(at);
      name = name.substr(0, name.find('"'));
      const std::string path = tests_ + "/" + name;
      fs::create_directories(fs::path(path).parent_path());
      if (fs::exists(path))
        continue;
      WriteFile(path, "");
      if (name.find("300dpi/sgray-8/") == std::string::npos)
        continue;
      PwgPageKind page;
      page.dpi = 300;
      if (name.find("-a4-") != std::string::npos) {
        page.width = 21000;
        page.length = 29700;
      } else if (name.find("-letter-") != std::string::npos) {
        page.width = 21590;
        page.length = 27940;
      }
      ASSERT_TRUE(WritePwgRaster(path, page, 1)) << path;
    }
  }

  // Runs one test file against a printer, going on after failures (-I).
  IppToolRun Run(const std::string& file, const std::string& printer)
  {
    ProcessRun process;
    process.program = "/usr/bin/ipptool";
    process.argv = {"ipptool", "-I", "-t", "-T", "30", "-f", raster_, PrinterUri(server_, printer),
                    tests_ + "/" + file};
    process.workDir = dir_;
    const ProcessResult result = RunProcess(process);
    IppToolRun run;
    run.exitStatus = result.exitStatus;
    run.output = result.out + result.err;
    ReadResults(run);
    return run;
  }

  std::string dir_, tests_, raster_;
  AppServer server_;
};

TEST_F(AppIppTool, Ipp11AndIpp20PassOnBothDrivers)
{
  for (const char* printer : {"kq203", "kq300"}) {
    for (const char* file : {"ipp-1.1.test", "ipp-2.0.test"}) {
      SCOPED_TRACE(std::string(file) + " on " + printer);
      const IppToolRun run = Run(file, printer);
      EXPECT_EQ(run.exitStatus, 0) << run.output;
      EXPECT_EQ(run.failed, 0) << run.output;
      EXPECT_GT(run.passed, 20) << run.output;
    }
  }
}

TEST_F(AppIppTool, IppEverywhereFailsOnlyOnWhatIsNotImplemented)
{
  for (const char* printer : {"kq203", "kq300"}) {
    SCOPED_TRACE(printer);
    const IppToolRun run = Run("ipp-everywhere.test", printer);
    EXPECT_TRUE(run.unexpected.empty()) << ::testing::PrintToString(run.unexpected) << "\n" << run.output;
    EXPECT_LE(run.failed, 1) << run.output;
    EXPECT_NE(run.output.find("Summary:"), std::string::npos) << "ipptool stopped early:\n" << run.output;
    EXPECT_GT(run.passed, 20) << run.output;
  }
  // At 300 dpi the samples in sgray_8 print, through every compression.
  const IppToolRun at300 = Run("ipp-everywhere.test", "kq300");
  EXPECT_NE(at300.output.find("Print color.jpg-4x6 @ 300dpi, sgray-8, gzip"), std::string::npos);
  EXPECT_GE(at300.passed, 40) << at300.output;
}

}  // namespace
