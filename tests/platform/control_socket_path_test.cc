// Where the control socket is: one per instance, and a user's own when the
// system's folder is out of reach.
#include "platform/control_socket_path.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

TEST(ControlSocketPathTest, TheDefaultFollowsTheInstanceAndTheUser) {
  struct Case {
    bool root;
    const char* runtime_dir;
    const char* instance;
    const char* path;
  };
  // Root gets the system folder even when a runtime folder is given. Other users get their runtime
  // folder only if it is an absolute path; null or "relative" falls back to /run/vtserver. A
  // non-empty instance adds one folder level before "control".
  const Case cases[] = {
      {true, nullptr, "", "/run/vtserver/control"},
      {true, "/run/user/0", "b", "/run/vtserver/b/control"},
      {false, nullptr, "b", "/run/vtserver/b/control"},
      {false, "relative", "", "/run/vtserver/control"},
      {false, "/run/user/1000", "", "/run/user/1000/vtserver/control"},
      {false, "/run/user/1000", "b", "/run/user/1000/vtserver/b/control"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DefaultControlSocketFor(c.root, c.runtime_dir, c.instance), c.path);
  }
}

TEST(ControlSocketPathTest, TheEnvironmentAndTheSettingComeFirst) {
  SettingsStore settings("/nonexistent/vtserver.conf", [](const std::string&) {});
  // The variable belongs to the whole process, so it must be unset before the default is checked
  // below. While set, it replaces the instance's path and is the sole candidate.
  setenv("VTSERVER_CONTROL", "/tmp/ctl", 1);
  EXPECT_EQ(ControlSocketPath(settings, "b"), "/tmp/ctl");
  EXPECT_EQ(ControlSocketCandidates(settings, "b"), std::vector<std::string>{"/tmp/ctl"});
  unsetenv("VTSERVER_CONTROL");
  EXPECT_EQ(ControlSocketPath(settings, "b"), DefaultControlSocket("b"));
  // Without the variable, the system's socket is the last candidate.
  EXPECT_EQ(ControlSocketCandidates(settings, "b").back(), SystemControlSocket("b"));
}

}  // namespace
}  // namespace vt
