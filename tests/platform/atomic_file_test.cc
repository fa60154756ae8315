#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/e2e_util.h"

namespace vt {
namespace {

using test::TempDir;

size_t EntriesIn(const std::filesystem::path& folder) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                           std::filesystem::directory_iterator()));
}

TEST(AtomicFileTest, ReplacesContentsAndModeAndLeavesOnlyTheFile) {
  TempDir dir;
  const std::string path = dir.File("data");
  std::ofstream(path) << "old contents, longer than the new";
  const uint8_t bytes[] = {'n', 'e', 'w', 0};
  ASSERT_EQ(ReplaceFileAtomically(path, bytes, 0640), 0);
  std::stringstream read;
  read << std::ifstream(path, std::ios::binary).rdbuf();
  EXPECT_EQ(read.str(), std::string("new\0", 4));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(AtomicFileTest, FailedRenameLeavesTheTargetAloneAndNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.File("folder");
  std::filesystem::create_directories(path + "/inside");
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(ReplaceFileAtomically(path, bytes, 0600), EISDIR);
  EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
  EXPECT_EQ(ReplaceFileAtomically(dir.File("missing/data"), bytes, 0600), ENOENT);
}

}  // namespace
}  // namespace vt
