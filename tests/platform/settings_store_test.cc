/*
 * Drives the settings store over real files in a temporary folder: a test writes the text
 * directly, reads or writes values through the store, and then looks at the file again. Warnings
 * are gathered through the callback given to the constructor. Creating a store already touches the
 * folder, since it removes leftover temporaries there, so files meant for that clean-up must exist
 * first.
 */
#include "platform/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vt {
namespace {

using test::TempDir;

// Replaces any earlier content. The stream is a temporary, so it is flushed and closed before the
// next statement reads the file.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives empty text, so a comparison with expected content also fails
// when the file is missing.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(SettingsStoreTest, ValuesThatAreNot32BitNumbersReadAsAbsent) {
  TempDir dir;
  std::string path = dir.File("vt.conf");
  struct Case {
    const char* text;
    std::optional<uint32_t> port;
  };
  // Numbers are decimal or hex with a 0x prefix, and blanks and a carriage return around the name
  // and value are dropped. A value that is too large, signed or followed by letters reads as
  // absent, not as its leading digits.
  const Case cases[] = {
      {"Port=4955\n", 4955},
      {"Port=0x1F\n", 31},
      {"Port=0XfF", 255},
      {"  Port =  70000  \r\n", 70000},
      {"port=7\n", 7},  // names match without regard to case
      {"Port=4294967295\n", 0xFFFFFFFFu},
      {"Port=0\n", 0},
      {"Port=1\nPort=2\n", 2},  // the last line wins
      {"Port=4294967296\n", std::nullopt},
      {"Port=0x100000000\n", std::nullopt},
      {"Port=-1\n", std::nullopt},
      {"Port=+1\n", std::nullopt},
      {"Port=12ab\n", std::nullopt},
      {"Port=0x\n", std::nullopt},
      {"Port=\n", std::nullopt},
      {"Port 4955\n", std::nullopt},
      {"# Port=4955\n", std::nullopt},
      {"Ports=4955\n", std::nullopt},
      {"", std::nullopt},
  };
  // One store serves all the cases while the file changes under it, so a Read that kept the text
  // of an earlier case would fail.
  SettingsStore store(path);
  for (const Case& c : cases) {
    WriteText(path, c.text);
    EXPECT_EQ(store.Read("Port"), c.port) << c.text;
  }
  EXPECT_EQ(SettingsStore(dir.File("missing.conf")).Read("Port"), std::nullopt);
  EXPECT_EQ(SettingsStore(dir.path()).Read("Port"), std::nullopt);  // a folder
}

TEST(SettingsStoreTest, WriteReplacesOneValueAndKeepsEveryOtherLine) {
  TempDir dir;
  std::string path = dir.File("vt.conf");
  // Both "port=1" and "Port=2" name the value to be replaced. The new line takes the place of the
  // first, in the spelling given to Write, and the second is dropped. The comment, the line that
  // is no setting and the other values stay in order, and the last line gains its missing newline.
  WriteText(path, "# settings\nColWidth0=100\nport=1\nnot a setting\nPort=2\nWndPosX=5");
  SettingsStore store(path);
  ASSERT_EQ(store.Write("Port", 4955), 0);
  EXPECT_EQ(ReadText(path), "# settings\nColWidth0=100\nPort=4955\nnot a setting\nWndPosX=5\n");
  // This name is not in the file yet, so the write adds it, here with the largest 32-bit value.
  ASSERT_EQ(store.Write("WndSizeX", 0xFFFFFFFF), 0);
  EXPECT_EQ(store.Read("WndSizeX"), 0xFFFFFFFFu);
  EXPECT_EQ(store.Read("ColWidth0"), 100u);
  // No temporary file is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(SettingsStoreTest, WriteCreatesFolderAndFileAndKeepsTheFileMode) {
  TempDir dir;
  // Neither "etc" nor "etc/vtserver" exists in the new temporary folder, so the write has to make
  // both.
  std::string path = dir.File("etc/vtserver/vtserver.conf");
  SettingsStore store(path);
  ASSERT_EQ(store.Write("Port", 70000), 0);
  EXPECT_EQ(ReadText(path), "Port=70000\n");
  // The mode must survive the second write even if that puts a new file in place of the old one;
  // otherwise a private file could become readable to others.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(store.Write("Port", 1), 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SettingsStoreTest, FailedWriteIsReportedAndChangesNothing) {
  TempDir dir;
  WriteText(dir.File("plain"), "x");
  // A path below a file cannot be made.
  EXPECT_EQ(SettingsStore(dir.File("plain/vt.conf")).Write("Port", 1), ENOTDIR);
  EXPECT_EQ(ReadText(dir.File("plain")), "x");
  // An equals sign in the name would give the line "Bad=Name=1", which no longer tells where the
  // name ends.
  EXPECT_NE(SettingsStore(dir.File("vt.conf")).Write("Bad=Name", 1), 0);

  if (geteuid() != 0) {  // permissions do not bind root
    std::string path = dir.File("locked.conf");
    WriteText(path, "Port=1\nKeep=2\n");
    // Mode 0 denies reading even to the owner, so the store cannot learn which other lines it
    // would have to keep.
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    EXPECT_EQ(SettingsStore(path).Write("Port", 3), EACCES);  // would lose "Keep"
    // Access is given back only so that the test can read the content.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(ReadText(path), "Port=1\nKeep=2\n");
  }
}

// Files that are not the settings file a person wrote: none may hang, grow
// without end or be half-read; each reads as "every value absent", says so
// once, and a write leaves it alone.
TEST(SettingsStoreTest, HostileFilesAreNotReadAndSaySo) {
  TempDir dir;
  const std::string fifo = dir.File("fifo.conf");
  // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would wait forever.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.File("folder.conf");
  std::filesystem::create_directory(folder);
  const std::string big = dir.File("big.conf");
  // The first line is 10 bytes and the filler 2,097,152, well over the limit. The valid Port line
  // at the front must still not be returned, as that would be a half-read file.
  WriteText(big, "Port=4955\n" + std::string(2 << 20, '#'));
  const std::string at_cap = dir.File("at_cap.conf");
  const std::string first_line = "Port=4956\n";
  // The filler brings the file to exactly kMaxFileBytes. It is read without a warning, so the
  // limit itself is still allowed.
  WriteText(at_cap,
            first_line + std::string(SettingsStore::kMaxFileBytes - first_line.size(), '#'));
  struct Case {
    std::string path;
    const char* warning;  // part of the one warning expected; null for none
    std::optional<uint32_t> port;
  } cases[] = {
      {"/dev/zero", "is not a regular file", std::nullopt},
      {fifo, "is not a regular file", std::nullopt},
      {folder, "is not a regular file", std::nullopt},
      {big, "is larger than 1 MiB", std::nullopt},
      {at_cap, nullptr, 4956},
  };
  for (const Case& c : cases) {
    std::vector<std::string> warnings;
    // The callback holds a reference to the list, so the list is declared first and outlives the
    // store.
    SettingsStore store(c.path, [&](const std::string& text) { warnings.push_back(text); });
    EXPECT_EQ(store.Read("Port"), c.port) << c.path;
    // A second Read on the same store gives it the chance to warn again; the count below shows
    // that it does not.
    EXPECT_EQ(store.Read("ColWidth0"), std::nullopt) << c.path;
    if (c.warning == nullptr) {
      EXPECT_TRUE(warnings.empty()) << c.path;
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u) << c.path << ": one warning, not one per value";
    EXPECT_NE(warnings[0].find(c.path), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
  }
  // A write would lose what cannot be read: it fails and replaces nothing.
  EXPECT_NE(SettingsStore(fifo, [](const std::string&) {}).Write("Port", 1), 0);
  // The callback is empty because only the result of Write matters here.
  EXPECT_NE(SettingsStore(big, [](const std::string&) {}).Write("Port", 1), 0);
  struct stat info {};
  // If a write had renamed a regular file over the FIFO, the type would have changed.
  ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  // The size is the 10-byte first line plus the filler, so the file was neither cut nor rewritten.
  EXPECT_EQ(std::filesystem::file_size(big), 10u + (2u << 20));
}

TEST(SettingsStoreTest, LeftoverTemporariesOfAKilledWriteAreRemovedAtStart) {
  TempDir dir;
  const std::string path = dir.File("vt.conf");
  WriteText(path, "Port=4955\n");
  WriteText(dir.File("vt.conf.a1B2c3.tmp"), "Port=1\n");  // what a killed write leaves
  // Look-alikes that are someone else's: kept.
  const char* kept[] = {"vt.conf.backup", "vt.conf.a1B2c.tmp", "vt.conf.a1-2c3.tmp",
                        "other.conf.a1B2c3.tmp", "vt.conf.zzzzzz.tmp.old"};
  // Each name misses the pattern in some way: no random part, five characters instead of six, a
  // hyphen among them, another file's name in front, or text after ".tmp".
  for (const char* name : kept) WriteText(dir.File(name), "x");
  // The name fits the pattern, but this is a link and not a regular file, so it must be kept.
  std::filesystem::create_symlink(path, dir.File("vt.conf.LiNk00.tmp"));
  WriteText(dir.File("vt.conf.OTHER1.tmp"), "x");
  if (geteuid() == 0) {  // another user's file of the same shape is not ours to remove
    ASSERT_EQ(chown(dir.File("vt.conf.OTHER1.tmp").c_str(), 4242, 4242), 0);
  }

  std::vector<std::string> warnings;
  // The clean-up happens in the constructor, before any value is read, which is why all the files
  // are made above.
  SettingsStore store(path, [&](const std::string& text) { warnings.push_back(text); });
  EXPECT_FALSE(std::filesystem::exists(dir.File("vt.conf.a1B2c3.tmp")));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("vt.conf.a1B2c3.tmp"), std::string::npos) << warnings[0];
  for (const char* name : kept) EXPECT_TRUE(std::filesystem::exists(dir.File(name))) << name;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("vt.conf.LiNk00.tmp")));
  // Without root the file could not be given to another user, so nothing is claimed about it.
  if (geteuid() == 0) {
    EXPECT_TRUE(std::filesystem::exists(dir.File("vt.conf.OTHER1.tmp")));
  }
  EXPECT_EQ(store.Read("Port"), 4955u);
}

TEST(SettingsStoreTest, DefaultPathComesFromTheEnvironment) {
  // The value is copied into a string before the variable is changed, because setenv may
  // invalidate the pointer that getenv returned.
  const char* saved = std::getenv("VTSERVER_SETTINGS");
  std::string saved_text = saved != nullptr ? saved : "";
  setenv("VTSERVER_SETTINGS", "/tmp/elsewhere.conf", 1);
  EXPECT_EQ(SettingsStore::DefaultPath(), "/tmp/elsewhere.conf");
  unsetenv("VTSERVER_SETTINGS");
  EXPECT_EQ(SettingsStore::DefaultPath(), "/etc/vtserver/vtserver.conf");
  // If the variable was unset at the start, the unsetenv above has already restored that state.
  if (saved != nullptr) setenv("VTSERVER_SETTINGS", saved_text.c_str(), 1);
}

}  // namespace
}  // namespace vt
