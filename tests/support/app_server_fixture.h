// A test fixture with a printer application server of its own, in a fresh
// folder, stopped and removed after the test; and the filter's output for
// the same raster, to compare the device's bytes with.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "tests/support/app_server.h"
#include "tests/support/run_process.h"

class AppServerTest : public ::testing::Test {
 protected:
  // Starts the server in a new temporary folder.
  void SetUp() override
  {
    dir_ = MakeTempDir();
    std::string error;
    ASSERT_TRUE(StartAppServer(server_, dir_, error)) << error;
  }

  // Stops the server (by SIGTERM) and removes the folder.
  void TearDown() override
  {
    EXPECT_TRUE(StopAppServer(server_)) << "the server did not stop on SIGTERM";
    RemoveTree(dir_);
  }

  // What the filter writes for raster with options; the test build logs in
  // its working folder, not at the fixed path.
  std::string FilterOutput(const std::string& raster, const std::string& options)
  {
    const ProcessResult result = RunProcess(FilterRun(KQ212_FILTER_TESTLOG, dir_, options, "", raster));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result.out;
  }

  // Adds printer name with driver on the file folder out.
  void AddFolderPrinter(const std::string& name, const std::string& driver, const std::string& out)
  {
    std::string error;
    ASSERT_TRUE(AddFilePrinter(server_, name, driver, out, error)) << error;
  }

  std::string dir_;
  AppServer server_;
};

// A fresh folder for a server that the test starts itself, with the
// options it needs; the server is stopped and the folder removed after.
class AppServerFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir(); }

  // Starts the server with its options and adds printer "lab" on the file
  // folder dir/lab; call with ASSERT_NO_FATAL_FAILURE.
  void StartWithLabPrinter()
  {
    std::string error;
    ASSERT_TRUE(StartAppServer(server_, dir_, error)) << error;
    ASSERT_TRUE(AddFilePrinter(server_, "lab", "kq212_203dpi", dir_ + "/lab", error)) << error;
  }
  void TearDown() override
  {
    StopAppServer(server_);
    RemoveTree(dir_);
  }

  std::string dir_;
  AppServer server_;
};
