/*
 * Exercises ReplaceFileAtomically and RemoveLeftoverTemporaries on real files in a temporary
 * folder. A replacement either takes effect completely or leaves the target as it was. Counting
 * the folder's entries after each step reveals any temporary file left beside the target. The last
 * test kills a child process during a write to produce such a leftover, then has the cleanup
 * remove it.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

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
  // The trailing zero byte shows that the contents are written by length and not as a C string;
  // the comparison below passes the length 4 for the same reason.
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
  // A file cannot be renamed onto a directory, so this makes the final step fail after the
  // temporary has been created.
  std::filesystem::create_directories(path + "/inside");
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(ReplaceFileAtomically(path, bytes, 0600), EISDIR);
  EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
  EXPECT_EQ(ReplaceFileAtomically(dir.File("missing/data"), bytes, 0600), ENOENT);
}

// A write killed halfway (here by the file-size limit's SIGXFSZ, which lands
// between creating the temporary and renaming it, every time) leaves the old
// file whole and a temporary that the next start removes.
TEST(AtomicFileTest, TemporaryOfAKilledWriteIsFoundAndRemoved) {
  TempDir dir;
  const std::string path = dir.File("key.mem");
  std::ofstream(path) << "old";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit no_core{0, 0};
    // 4096 bytes cannot fit under a 16-byte limit, so the write raises SIGXFSZ, whose default
    // action ends the process. The core limit of 0 keeps that from leaving a core file.
    const rlimit small{16, 16};
    setrlimit(RLIMIT_CORE, &no_core);
    setrlimit(RLIMIT_FSIZE, &small);
    const std::vector<uint8_t> bytes(4096, 0x5a);
    ReplaceFileAtomically(path, bytes, 0600);
    // Reached only if the signal did not come, which the parent then sees as a normal exit and
    // reports. _exit keeps the child from running the parent's destructors and exit handlers.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  ASSERT_EQ(EntriesIn(dir.path()), 2u);

  const std::vector<std::string> removed = RemoveLeftoverTemporaries(path);
  ASSERT_EQ(removed.size(), 1u);
  // rfind with position 0 matches only at the start, so this is a prefix test: the temporary is
  // named after its target plus a dot.
  EXPECT_EQ(removed[0].rfind("key.mem.", 0), 0u) << removed[0];
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
  std::stringstream read;
  read << std::ifstream(path).rdbuf();
  EXPECT_EQ(read.str(), "old");
  EXPECT_TRUE(RemoveLeftoverTemporaries(dir.File("missing/key.mem")).empty());
}

}  // namespace
}  // namespace vt
