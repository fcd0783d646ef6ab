// Files replaced whole or not at all: a new file or a replaced one holds
// exactly the new text (mode 0600), and a write that cannot be made (no
// folder, a link where the temporary file goes, a full disk) leaves the old
// file as it was, says why, and leaves no temporary file behind.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/atomic_file.h"
#include "tests/support/run_process.h"
#include "tests/support/small_tmpfs.h"

namespace {

// The permission bits of path, or -1 when it is missing.
int ModeOf(const std::string& path)
{
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

struct ReplaceCase {
  const char* name;
  const char* old;     // the file's text before, nullptr: no file
  bool linkedTemp;     // PATH.new is a link to a file elsewhere
  bool noFolder;       // the folder is missing
  int error;           // what ReplaceFileAtomically returns
};

const ReplaceCase kCases[] = {
    {"new file", nullptr, false, false, 0},
    {"replaced file", "printer 1 print-speed-default 5080\n", false, false, 0},
    {"temporary name is a link", "old text\n", true, false, ELOOP},
    {"missing folder", nullptr, false, true, ENOENT},
};

TEST(AtomicFile, ReplacesWholeOrLeavesTheOldFile)
{
  const std::string text = "printer 1 print-speed-default 15240\n";
  for (const ReplaceCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeTempDir();
    const std::string folder = c.noFolder ? dir + "/gone" : dir;
    const std::string path = folder + "/state";
    const std::string elsewhere = dir + "/elsewhere";
    if (c.old != nullptr)
      WriteFile(path, c.old);
    if (c.linkedTemp) {
      WriteFile(elsewhere, "not ours\n");
      ASSERT_EQ(symlink(elsewhere.c_str(), (path + ".new").c_str()), 0);
    }
    const int error = ReplaceFileAtomically(path, text);
    EXPECT_EQ(error, c.error) << std::strerror(error);
    if (c.error == 0) {
      EXPECT_EQ(ReadFile(path), text);
      EXPECT_EQ(ModeOf(path), 0600);
    } else if (c.old != nullptr) {
      EXPECT_EQ(ReadFile(path), c.old);
    } else {
      EXPECT_EQ(ModeOf(path), -1);
    }
    if (c.linkedTemp) {
      EXPECT_EQ(ReadFile(elsewhere), "not ours\n") << "wrote through the link";
    } else {
      EXPECT_EQ(ModeOf(path + ".new"), -1) << "the temporary file is left";
    }
    RemoveTree(dir);
  }
}

TEST(AtomicFile, AFullDiskLeavesTheOldFileWhole)
{
  const std::string dir = MakeTempDir();
  {
    SmallTmpfs disk(dir + "/disk", 64 * 1024);
    if (!disk.mounted()) {
      RemoveTree(dir);
      GTEST_SKIP() << "no full disk to write to: " << disk.why();
    }
    const std::string path = dir + "/disk/state";
    const std::string old(3000, 'o');
    ASSERT_EQ(ReplaceFileAtomically(path, old), 0);
    ASSERT_TRUE(disk.FillUp("filler"));
    const std::string bigger(20000, 'n');
    EXPECT_EQ(ReplaceFileAtomically(path, bigger), ENOSPC);
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(ModeOf(path + ".new"), -1) << "the temporary file is left";
    // Space again: the next write goes through.
    ASSERT_EQ(unlink((dir + "/disk/filler").c_str()), 0);
    EXPECT_EQ(ReplaceFileAtomically(path, bigger), 0);
    EXPECT_EQ(ReadFile(path), bigger);
  }
  RemoveTree(dir);
}

}  // namespace
