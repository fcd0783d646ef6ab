// A small tmpfs of a test's own, to meet a full disk for real: mounted
// where the test asks (root only), unmounted when the test is done.
#pragma once

#include <cstddef>
#include <string>

class SmallTmpfs {
 public:
  // Mounts a tmpfs of bytes at dir (made if missing); mounted() says
  // whether it worked, why() why not.
  SmallTmpfs(const std::string& dir, std::size_t bytes);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

  // Writes a file named name in the tmpfs until the disk is full; true
  // when the disk is then full.
  bool FillUp(const std::string& name) const;

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_;
};
