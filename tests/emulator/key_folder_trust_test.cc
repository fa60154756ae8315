// Whom the server trusts to serve the key: the device folder, the class
// folder, the endpoints and the process behind them, each checked before an
// access code goes out; and the folders the key emulator makes or accepts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "emulator/key_socket_server.h"
#include "platform/device_io_classes.h"
#include "platform/device_io_socket.h"
#include "tests/support/temp_dir.h"

namespace vt {
namespace {

using std::chrono::milliseconds;

constexpr uid_t kStranger = 4242;  // a user that is neither root nor us

const std::string kUsbEndpoint = std::string(kUsbInterfaceClassGuid) + "/key0";

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class KeyFolderTrustTest : public ::testing::Test {
 protected:
  test::TempDir temp;
  std::string dir = temp.path() + "/dev";
  std::string class_folder = dir + "/" + kUsbInterfaceClassGuid;
  std::string driver = dir + "/VTWINNT";
  std::shared_ptr<EmulatedKey> key = MakeKey();
  std::vector<std::string> warnings;
  SocketDeviceIo::WarningSink warn = [this](const std::string& text) { warnings.push_back(text); };
  SocketDeviceIo io{dir, milliseconds(1000), warn};

  static std::shared_ptr<EmulatedKey> MakeKey() {
    std::string error;
    std::shared_ptr<EmulatedKey> made = EmulatedKey::Create({}, &error);
    EXPECT_NE(made, nullptr) << error;
    return made;
  }

  bool Reaches(const std::string& endpoint) { return Reaches(io, endpoint); }
  static bool Reaches(SocketDeviceIo& through, const std::string& endpoint) {
    const DeviceHandle handle = through.Open(endpoint);
    if (handle == kInvalidDeviceHandle) return false;
    through.Close(handle);
    return true;
  }
};

// Each case spoils one thing a stranger could use to put their own socket in
// the key's place (or serves from another user); the server must refuse it,
// say why in one line, and reach the key again once it is put right. Each
// case is met by a new connection, and those that change what the endpoint
// path names also by a connection kept from before the change: a kept
// connection is taken again without the walk along the folders, but only
// while the endpoint is the very file it was made to.
TEST_F(KeyFolderTrustTest, ServerRefusesWhatAnotherUserCouldHaveReplaced) {
  const bool root = geteuid() == 0;
  KeySocketServer server(key, dir);
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  ASSERT_TRUE(Reaches("VTWINNT"));
  ASSERT_TRUE(Reaches(kUsbEndpoint));

  struct Case {
    const char* name;
    bool needs_root;
    bool endpoint_changes;  // what the endpoint path names is no longer the file connected to
    std::string endpoint;
    std::string why;  // part of the warning
    std::function<void()> spoil, mend;
  };
  const std::string real = dir + "/real";
  const std::string moved = temp.path() + "/moved";
  int planted = -1;
  const Case cases[] = {
      {"world-writable folder", false, false, "VTWINNT", "writable by group or others",
       [&] { chmod(dir.c_str(), 0777); }, [&] { chmod(dir.c_str(), 0750); }},
      {"group-writable folder", false, false, "VTWINNT", "writable by group or others",
       [&] { chmod(dir.c_str(), 0770); }, [&] { chmod(dir.c_str(), 0750); }},
      {"folder of another owner", true, false, "VTWINNT", "owned by uid 4242",
       [&] { ASSERT_EQ(chown(dir.c_str(), kStranger, 0), 0); },
       [&] { ASSERT_EQ(chown(dir.c_str(), 0, 0), 0); }},
      {"folder above writable by others", false, false, "VTWINNT", "writable by group or others",
       [&] { chmod(temp.path().c_str(), 0777); }, [&] { chmod(temp.path().c_str(), 0700); }},
      {"world-writable class folder", false, false, kUsbEndpoint, "writable by group or others",
       [&] { chmod(class_folder.c_str(), 0777); }, [&] { chmod(class_folder.c_str(), 0750); }},
      {"endpoint writable by others", false, true, "VTWINNT", "writable by others",
       [&] { chmod(driver.c_str(), 0666); }, [&] { chmod(driver.c_str(), 0600); }},
      {"planted socket of another owner", true, true, "VTWINNT", "owned by uid 4242",
       [&] { ASSERT_EQ(lchown(driver.c_str(), kStranger, 0), 0); },
       [&] { ASSERT_EQ(lchown(driver.c_str(), 0, 0), 0); }},
      {"endpoint replaced by a link", false, true, "VTWINNT", "is not a socket",
       [&] {
         std::filesystem::rename(driver, real);
         std::filesystem::create_symlink(real, driver);
       },
       [&] {
         std::filesystem::remove(driver);
         std::filesystem::rename(real, driver);
       }},
      {"endpoint replaced by a file", false, true, "VTWINNT", "is not a socket",
       [&] {
         std::filesystem::rename(driver, real);
         std::ofstream(driver) << "x";
       },
       [&] {
         std::filesystem::remove(driver);
         std::filesystem::rename(real, driver);
       }},
      {"folder replaced by a wider one", false, true, "VTWINNT", "writable by group or others",
       [&] {
         std::filesystem::rename(dir, moved);
         ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
         chmod(dir.c_str(), 0777);
         planted = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, driver.c_str(), sizeof(address.sun_path) - 1);
         ASSERT_EQ(bind(planted, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
         ASSERT_EQ(listen(planted, 4), 0);
       },
       [&] {
         close(planted);
         std::filesystem::remove_all(dir);
         std::filesystem::rename(moved, dir);
       }},
  };
  for (const bool kept : {false, true}) {
    for (const Case& c : cases) {
      if ((c.needs_root && !root) || (kept && !c.endpoint_changes)) continue;
      SCOPED_TRACE(std::string(c.name) + (kept ? ", kept connection" : ", new connection"));
      SocketDeviceIo through(dir, milliseconds(1000), warn);
      if (kept) {
        ASSERT_TRUE(Reaches(through, c.endpoint));
      }
      warnings.clear();
      c.spoil();
      EXPECT_FALSE(Reaches(through, c.endpoint));
      EXPECT_FALSE(Reaches(through, c.endpoint));
      ASSERT_EQ(warnings.size(), 1u) << "one line, not one per request";
      EXPECT_NE(warnings[0].find(c.why), std::string::npos) << warnings[0];
      c.mend();
      EXPECT_TRUE(Reaches(through, c.endpoint));
    }
  }
  // The class folder is checked before its members are listed too.
  chmod(class_folder.c_str(), 0777);
  std::vector<std::string> members;
  EXPECT_FALSE(io.ListInterfaces(kUsbInterfaceClassGuid, &members));
  chmod(class_folder.c_str(), 0750);
  EXPECT_TRUE(io.ListInterfaces(kUsbInterfaceClassGuid, &members));
  EXPECT_EQ(members, std::vector<std::string>{kUsbEndpoint});
  // Group write on a socket only lets the group connect; it is allowed.
  chmod(driver.c_str(), 0660);
  EXPECT_TRUE(Reaches("VTWINNT"));
}

// The socket file is ours and looks right, but another user's process serves
// it: what the server would get if someone swapped the endpoint between the
// checks and the connect.
TEST_F(KeyFolderTrustTest, ServerRefusesAKeyServedByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
  ASSERT_EQ(mkdir(dir.c_str(), 0750), 0);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, driver.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The peer's credentials are those of whoever called listen().
    if (setuid(kStranger) != 0 || listen(fd, 4) != 0) _exit(1);
    const char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_FALSE(Reaches("VTWINNT"));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("served by uid 4242"), std::string::npos) << warnings[0];
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(fd);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(KeyFolderTrustTest, KeyMakesItsFoldersNarrowAndRefusesWiderOnes) {
  {
    KeySocketServer server(key, dir);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    EXPECT_EQ(ModeOf(dir), 0750u);
    EXPECT_EQ(ModeOf(class_folder), 0750u);
    EXPECT_EQ(ModeOf(driver), 0600u);
  }
  struct Case {
    const char* name;
    bool needs_root;
    std::function<void()> spoil;
    const char* why;
  } cases[] = {
      {"world-writable", false, [&] { chmod(dir.c_str(), 0777); }, "gives more than 0750"},
      {"readable by others", false, [&] { chmod(dir.c_str(), 0755); }, "gives more than 0750"},
      {"another owner", true, [&] { ASSERT_EQ(chown(dir.c_str(), kStranger, 0), 0); },
       "belongs to another user"},
  };
  for (const Case& c : cases) {
    if (c.needs_root && geteuid() != 0) continue;
    SCOPED_TRACE(c.name);
    c.spoil();
    KeySocketServer server(key, dir);
    std::string error;
    EXPECT_FALSE(server.Start(&error));
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(driver));
    ASSERT_EQ(chown(dir.c_str(), geteuid(), getegid()), 0);
    chmod(dir.c_str(), 0750);
  }
  EndpointAccess too_wide;
  too_wide.mode = 0666;
  KeySocketServer server(key, dir, too_wide);
  std::string error;
  EXPECT_FALSE(server.Start(&error));
}

// A service user in the key's group reaches it; the folders stay closed to
// everyone else and the server's checks accept them.
TEST_F(KeyFolderTrustTest, GroupAccessOpensTheSocketsToTheGroupOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another group";
  const gid_t group = 4243;
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);  // an existing narrow folder is opened to the group
  EndpointAccess access;
  access.group = group;
  access.mode = 0660;
  KeySocketServer server(key, dir, access);
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  for (const auto& [path, mode] : std::vector<std::pair<std::string, mode_t>>{
           {dir, 0750}, {class_folder, 0750}, {driver, 0660}, {dir + "/" + kUsbEndpoint, 0660}}) {
    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 07777, mode) << path;
    EXPECT_EQ(info.st_gid, group) << path;
  }
  EXPECT_TRUE(Reaches("VTWINNT"));
  EXPECT_TRUE(Reaches(kUsbEndpoint));
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace vt
