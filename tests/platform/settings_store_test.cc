#include "platform/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/e2e_util.h"

namespace vt {
namespace {

using test::TempDir;

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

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
  SettingsStore store(path);
  for (const Case& c : cases) {
    WriteText(path, c.text);
    EXPECT_EQ(store.Read("Port"), c.port) << c.text;
  }
  EXPECT_EQ(SettingsStore(dir.File("missing.conf")).Read("Port"), std::nullopt);
  EXPECT_EQ(SettingsStore(dir.path().string()).Read("Port"), std::nullopt);  // a folder
}

TEST(SettingsStoreTest, WriteReplacesOneValueAndKeepsEveryOtherLine) {
  TempDir dir;
  std::string path = dir.File("vt.conf");
  WriteText(path, "# settings\nColWidth0=100\nport=1\nnot a setting\nPort=2\nWndPosX=5");
  SettingsStore store(path);
  ASSERT_EQ(store.Write("Port", 4955), 0);
  EXPECT_EQ(ReadText(path), "# settings\nColWidth0=100\nPort=4955\nnot a setting\nWndPosX=5\n");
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
  std::string path = dir.File("etc/vtserver/vtserver.conf");
  SettingsStore store(path);
  ASSERT_EQ(store.Write("Port", 70000), 0);
  EXPECT_EQ(ReadText(path), "Port=70000\n");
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
  EXPECT_NE(SettingsStore(dir.File("vt.conf")).Write("Bad=Name", 1), 0);

  if (geteuid() != 0) {  // permissions do not bind root
    std::string path = dir.File("locked.conf");
    WriteText(path, "Port=1\nKeep=2\n");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    EXPECT_EQ(SettingsStore(path).Write("Port", 3), EACCES);  // would lose "Keep"
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(ReadText(path), "Port=1\nKeep=2\n");
  }
}

TEST(SettingsStoreTest, DefaultPathComesFromTheEnvironment) {
  const char* saved = std::getenv("VTSERVER_SETTINGS");
  std::string saved_text = saved != nullptr ? saved : "";
  setenv("VTSERVER_SETTINGS", "/tmp/elsewhere.conf", 1);
  EXPECT_EQ(SettingsStore::DefaultPath(), "/tmp/elsewhere.conf");
  unsetenv("VTSERVER_SETTINGS");
  EXPECT_EQ(SettingsStore::DefaultPath(), "/etc/vtserver/vtserver.conf");
  if (saved != nullptr) setenv("VTSERVER_SETTINGS", saved_text.c_str(), 1);
}

}  // namespace
}  // namespace vt
