// A fixture that runs each test in a fresh working directory, so that the
// diagnostic log (KQ212.log in the test build) is the test's own.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/run_process.h"

class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override
  {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    previous_ = cwd;
    dir_ = MakeTempDir();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override
  {
    EXPECT_EQ(chdir(previous_.c_str()), 0);
    RemoveTree(dir_);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;

 private:
  std::string previous_;
};
