// vtkeyd as a program: its endpoints, its shutdown on SIGTERM, its memory file
// across restarts, and what it refuses to start with.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/device_io_classes.h"
#include "platform/device_io_socket.h"
#include "tests/e2e/program.h"
#include "tests/support/temp_dir.h"

namespace vt {
namespace {

using test::milliseconds;

constexpr uint32_t kSelect = 0x8EF76088;
constexpr uint32_t kReadMemory = 0x8EF76094;
constexpr uint32_t kWriteMemory = 0x8EF7A098;
constexpr uint32_t kUsbCode = 0x222000;
constexpr uint16_t kCode = 4711;
const std::string kUsbEndpoint = std::string(kUsbInterfaceClassGuid) + "/key0";

// One request on a fresh handle, as a backend would send it.
bool Request(DeviceIo& io, const std::string& endpoint, uint32_t code, std::span<const uint8_t> in,
             std::span<uint8_t> out) {
  const DeviceHandle handle = io.Open(endpoint);
  if (handle == kInvalidDeviceHandle) return false;
  uint32_t error = 0;
  const bool ok = io.Control(handle, code, in, out, &error);
  io.Close(handle);
  return ok;
}

bool DriverSelect(DeviceIo& io) {
  std::array<uint8_t, 12> in{};
  StoreLe32(in.data(), kCode);
  std::copy_n("E2E", 3, in.begin() + 4);
  std::array<uint8_t, 4> out{};
  return Request(io, "VTWINNT", kSelect, in, out) && LoadLeI32(out.data()) == 0;
}

std::array<uint8_t, 248> MemoryRequest(uint32_t start, uint32_t count) {
  std::array<uint8_t, 248> buffer{};
  StoreLe32(buffer.data(), start);
  StoreLe32(buffer.data() + 4, count);
  return buffer;
}

std::array<uint8_t, 32> UsbChunk(uint8_t opcode, uint16_t start, uint16_t count) {
  std::array<uint8_t, 32> record{};
  record[0] = 27;
  record[1] = opcode;
  StoreLe16(record.data() + 2, start);
  StoreLe16(record.data() + 6, count);
  std::copy_n("E2E", 3, record.begin() + 16);
  StoreLe16(record.data() + 24, kCode);
  record[26] = 0x5A;
  return record;
}

class VtkeydTest : public ::testing::Test {
 protected:
  test::TempDir temp;
  std::string dir = temp.File("dev");
  std::string memory = temp.File("key.mem");
  SocketDeviceIo io{dir, milliseconds(2000)};

  std::unique_ptr<test::Program> StartKey(std::vector<std::string> extra_args = {}) {
    std::vector<std::string> args = {"--dir", dir, "--id", "E2E", "--memory", memory};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    // The code comes from the environment, so that it never shows in a process list.
    auto key = std::make_unique<test::Program>(test::BuildPath("tools/vtkeyd"), args,
                                               std::vector<std::string>{"VTKEY_CODE=4711"});
    EXPECT_TRUE(key->started());
    const auto ready = key->WaitForLine("ready", milliseconds(10000));
    EXPECT_EQ(ready, std::optional<std::string>("ready")) << key->output();
    return key;
  }

  void StopKey(test::Program& key) {
    key.Signal(SIGTERM);
    EXPECT_EQ(key.WaitExit(milliseconds(10000)), std::optional<int>(0)) << key.output();
    EXPECT_FALSE(std::filesystem::exists(dir + "/VTWINNT"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + kUsbEndpoint));
  }
};

TEST_F(VtkeydTest, MemoryFileSurvivesARestart) {
  {
    auto key = StartKey();
    ASSERT_TRUE(DriverSelect(io));
    auto write = MemoryRequest(200, 5);
    std::copy_n("drive", 5, write.begin() + 8);
    ASSERT_TRUE(Request(io, "VTWINNT", kWriteMemory, write, write));
    EXPECT_EQ(LoadLeI32(write.data()), 0);
    auto chunk = UsbChunk(0x32, 8, 3);
    std::copy_n("usb", 3, chunk.begin() + 8);
    std::array<uint8_t, 32> answer{};
    ASSERT_TRUE(Request(io, kUsbEndpoint, kUsbCode, chunk, answer));
    StopKey(*key);
  }
  auto key = StartKey();
  ASSERT_TRUE(DriverSelect(io));
  auto read = MemoryRequest(200, 5);
  ASSERT_TRUE(Request(io, "VTWINNT", kReadMemory, read, read));
  EXPECT_EQ(std::string(read.begin() + 8, read.begin() + 13), "drive");
  std::array<uint8_t, 32> answer{};
  ASSERT_TRUE(Request(io, kUsbEndpoint, kUsbCode, UsbChunk(0x22, 8, 3), answer));
  EXPECT_EQ(std::string(answer.begin(), answer.begin() + 3), "usb");
  StopKey(*key);
}

TEST_F(VtkeydTest, RefusesBadSettingsWithoutRepeatingTheCode) {
  // Exit status 1 for a bad value, 2 for a usage error (a stray word, an
  // unknown option).
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exit;
  } cases[] = {
      {{"--dir", dir, "--id", "E2E", "--code", "987654"}, {}, 1},
      {{"--dir", dir, "--id", "E2E"}, {"VTKEY_CODE=987654"}, 1},
      {{"--dir", dir, "--id", "E2E"}, {"VTKEY_CODE="}, 1},
      {{"--dir", dir, "--id", "TOOLONGID", "--code", "1"}, {}, 1},
      {{"--dir", dir, "--id", "E2E", "--code", "1", "--serial", "12"}, {}, 1},
      {{"--dir", dir, "--id", "E2E", "987654"}, {"VTKEY_CODE=1"}, 2},
      {{"--dir", dir, "--id", "E2E", "--cod", "987654"}, {}, 2},
  };
  for (const auto& c : cases) {
    test::Program key(test::BuildPath("tools/vtkeyd"), c.args, c.env);
    ASSERT_TRUE(key.started());
    EXPECT_EQ(key.WaitExit(milliseconds(10000)), std::optional<int>(c.exit));
    key.WaitForLine("never printed", milliseconds(1000));  // reads until its output ends
    EXPECT_EQ(key.output().find("987654"), std::string::npos) << key.output();
    EXPECT_EQ(key.output().find("TOOLONGID"), std::string::npos) << key.output();
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/VTWINNT"));
}

// --code keeps working for scripts but warns; --code-file keeps the code out
// of the process list and wins over nothing else being given.
TEST_F(VtkeydTest, CodeComesFromTheCommandLineWithAWarningOrFromAFile) {
  const std::string code_file = temp.File("code");
  std::ofstream(code_file) << " " << kCode << " \n# the key's access code\n";
  const struct {
    std::vector<std::string> args;
    bool warns;
  } cases[] = {
      {{"--code", std::to_string(kCode)}, true},
      {{"--code-file", code_file}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--dir", dir, "--id", "E2E"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    test::Program key(test::BuildPath("tools/vtkeyd"), args);
    ASSERT_TRUE(key.WaitForLine("ready", milliseconds(10000))) << key.output();
    EXPECT_TRUE(DriverSelect(io)) << args.back();
    // A warning line carries its priority, as the server's lines do.
    EXPECT_EQ(
        key.output().find("<4>vtkeyd: warning: --code shows the access code") != std::string::npos,
        c.warns)
        << key.output();
    StopKey(key);
  }
}

// An error is a log line at priority error that names the file it is about.
TEST_F(VtkeydTest, ErrorsCarryTheirPriorityAndNameTheFile) {
  std::filesystem::create_directory(memory);  // a folder where the memory file should be
  const std::string missing_code = temp.File("no-code-here");
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--memory", memory}, "<3>vtkeyd: the memory file " + memory + " is not a regular file"},
      {{"--code-file", missing_code},
       "<3>vtkeyd: cannot read the access code file " + missing_code},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--dir", dir, "--id", "E2E"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    test::Program key(test::BuildPath("tools/vtkeyd"), args, {"VTKEY_CODE=4711"});
    EXPECT_EQ(key.WaitExit(milliseconds(10000)), std::optional<int>(1));
    EXPECT_TRUE(key.WaitForLine(c.line, milliseconds(2000))) << key.output();
  }
}

TEST_F(VtkeydTest, SecondKeyOnTheSameFolderDoesNotStart) {
  auto first = StartKey();
  test::Program second(test::BuildPath("tools/vtkeyd"), {"--dir", dir, "--id", "E2E"},
                       {"VTKEY_CODE=1"});
  EXPECT_EQ(second.WaitExit(milliseconds(10000)), std::optional<int>(1));
  EXPECT_TRUE(DriverSelect(io)) << "the first key still serves";
  StopKey(*first);
}

}  // namespace
}  // namespace vt
