// A fresh folder under the temporary directory ($TMPDIR, else /tmp), removed
// with everything in it when the object goes, so that tests running in
// parallel never share a path. The name is short on purpose: socket paths
// made inside it must fit in 108 bytes. An empty path() means mkdtemp failed.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vt::test {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vt.XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The last part of the path alone ("vt.AbC123"), for names made unique.
  std::string name() const { return std::filesystem::path(path_).filename().string(); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace vt::test
