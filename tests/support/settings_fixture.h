// A fixture for the settings stages: each test in a fresh working directory
// with its own diagnostic log open, $PPD unset unless the test names a PPD.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "filter/log.h"
#include "settings/label_doc.h"
#include "tests/support/expected_stream.h"
#include "tests/support/in_temp_dir.h"
#include "tests/support/log_lines.h"

class Settings : public InTempDir {
 protected:
  void SetUp() override
  {
    InTempDir::SetUp();
    unsetenv("PPD");
    InitLog();
    ASSERT_NE(pLogFile, nullptr);
  }
  void TearDown() override
  {
    CloseLog();
    unsetenv("PPD");
    InTempDir::TearDown();
  }

  // Writes a PPD with the given extra lines and names it in $PPD.
  void UsePpd(const std::string& extra)
  {
    const std::string path = Path("queue.ppd");
    WriteFile(path, MinimalPpd("*cupsModelNumber: 3\n" + extra));
    setenv("PPD", path.c_str(), 1);
  }

  // Runs set_pstops_options on a fresh record with the given name/value pairs.
  LabelDoc Resolve(std::vector<std::pair<std::string, std::string>> pairs = {})
  {
    std::vector<cups_option_t> options;
    for (auto& [name, value] : pairs)
      options.push_back({name.data(), value.data()});
    LabelDoc doc{};
    set_pstops_options(doc, static_cast<int>(options.size()),
                       options.empty() ? nullptr : options.data(), DiagnosticLogSink());
    return doc;
  }

  // The messages of this test's log so far.
  std::vector<std::string> Log() { return LogMessages(Path("KQ212.log")); }
};
