// A temporary tree that the store's fixed paths (/etc/tavrix, /run,
// /usr/sbin) lead into while it lives, for the suites that link the store.
#pragma once

#include <sys/types.h>

#include <string>

#include "files.h"
#include "tavrix_files.h"

class DriverRoot {
 public:
  // `made`, a directory below the tree, is made with `mode`; the store's
  // tree stays missing where a test wants to see it created.
  explicit DriverRoot(const std::string& made = "etc/tavrix", mode_t mode = 0755)
      : made_(make_dirs(root_ / made, mode)) {
    tavrix::set_file_root_for_testing(root_.path());
  }
  ~DriverRoot() { tavrix::set_file_root_for_testing(""); }
  DriverRoot(const DriverRoot&) = delete;
  DriverRoot& operator=(const DriverRoot&) = delete;

  const std::string& path() const { return root_.path(); }
  std::string operator/(const std::string& name) const { return root_ / name; }
  // Whether the directory asked for is there with its mode.
  bool made() const { return made_; }

 private:
  TempDir root_;
  bool made_;
};
