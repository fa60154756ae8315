/*
 * Checks how stored numbers become a window placement and which placements are written back. Two
 * functions are run through tables of cases, then a real main frame is shown, moved and maximised
 * over a temporary store to see the same limits hold there.
 */
#include "app/window_placement.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "app/desktop_server.h"
#include "app/key_link.h"
#include "app/main_frame.h"
#include "app/recent_file_list.h"
#include "tests/app/qt_test_env.h"

namespace vt {
namespace {

// The store holds unsigned 32-bit numbers, so a negative one goes in as its two's complement: -5
// becomes 4294967291.
constexpr uint32_t Stored(int32_t value) { return static_cast<uint32_t>(value); }

TEST(WindowPlacementTest, StoredValuesWithDefaultsAndClamps) {
  struct Case {
    std::optional<uint32_t> size_x, size_y, pos_x, pos_y;
    WindowPlacement expected;
  };
  // Inputs list the size first, the expected placement the position first. A missing size or one
  // of zero or less becomes 400 by 300, a missing or negative position becomes 0.
  const Case kCases[] = {
      {{}, {}, {}, {}, {0, 0, 400, 300}},
      {Stored(0), Stored(0), {}, {}, {0, 0, 400, 300}},
      {Stored(-5), Stored(-5), {}, {}, {0, 0, 400, 300}},
      {{}, {}, Stored(-10), Stored(-10), {0, 0, 400, 300}},
      {Stored(640), Stored(480), Stored(100), Stored(80), {100, 80, 640, 480}},
      {Stored(5000), Stored(4000), Stored(3000), {}, {3000, 0, 5000, 4000}},  // no upper limit
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(PlacementFromStored(c.size_x, c.size_y, c.pos_x, c.pos_y), c.expected)
        << c.expected.x << "," << c.expected.y << " " << c.expected.width << "x"
        << c.expected.height;
  }
}

TEST(WindowPlacementTest, OnlyStrictlyOnScreenPlacementsAreSaved) {
  struct Case {
    WindowPlacement p;
    bool saved;
  };
  const int w = 1024, h = 768;
  // The bounds are strict: x = 1023 passes on a screen 1024 wide and 1024 fails, and the same goes
  // for the width. Position and size are judged separately, so 1023 + 400 may reach past the edge.
  const Case kCases[] = {
      {{100, 80, 400, 300}, true},
      {{0, 0, 400, 300}, false},   // a window at 0,0 is never saved
      {{0, 80, 400, 300}, false},  // left edge on the screen's edge
      {{100, 0, 400, 300}, false},
      {{-8, -8, 1040, 784}, false},   // a maximised window with negative edges
      {{1100, 80, 400, 300}, false},  // on a second screen to the right
      {{1023, 767, 400, 300}, true},  // hanging off the screen is fine
      {{1024, 80, 400, 300}, false},
      {{100, 80, 1024, 300}, false},  // as wide as the screen
      {{100, 80, 1023, 767}, true},
      {{100, 80, 0, 300}, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(PlacementFitsScreen(c.p, w, h), c.saved)
        << c.p.x << "," << c.p.y << " " << c.p.width << "x" << c.p.height;
  }
}

class MainFramePlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::QtApp();
    server_ = DesktopServer::Create(store_, MakeDeviceIo());
    ASSERT_NE(server_, nullptr);
  }

  std::unique_ptr<CMainFrame> MakeFrame() {
    return std::make_unique<CMainFrame>(*server_, window_settings_, prompts_, recent_files_);
  }

  testing::TempSettings temp_;
  SettingsStore store_{temp_.path()};
  MachineWindowSettings window_settings_{store_};
  std::unique_ptr<DesktopServer> server_;
  UserPrompts prompts_;
  RecentFileList recent_files_;
};

TEST_F(MainFramePlacementTest, EmptyStoreOpensAtOriginAndMoveIsSaved) {
  auto frame = MakeFrame();
  frame->show();
  EXPECT_EQ(frame->pos(), QPoint(0, 0));
  EXPECT_EQ(frame->size(), QSize(400, 300));
  EXPECT_FALSE(store_.Read("WndPosX"));  // 0,0 is never saved

  frame->move(100, 80);
  // No events are pumped after the move, so the save has to happen within it.
  EXPECT_EQ(store_.Read("WndPosX"), 100u);
  EXPECT_EQ(store_.Read("WndPosY"), 80u);
  EXPECT_EQ(store_.Read("WndSizeX"), 400u);
  EXPECT_EQ(store_.Read("WndSizeY"), 300u);

  // Back to the screen's edge: the last good placement stays.
  frame->move(0, 50);
  EXPECT_EQ(store_.Read("WndPosX"), 100u);
  frame->showMaximized();
  // Lets pending resize events arrive first; otherwise the 400 could hold merely because nothing
  // had been handled yet.
  QCoreApplication::processEvents();
  EXPECT_EQ(store_.Read("WndSizeX"), 400u);
}

TEST_F(MainFramePlacementTest, StoredValuesAreClampedAtCreation) {
  store_.Write("WndSizeX", Stored(0));
  store_.Write("WndSizeY", Stored(-5));
  store_.Write("WndPosX", Stored(-10));
  store_.Write("WndPosY", 40);
  auto frame = MakeFrame();
  EXPECT_EQ(frame->size(), QSize(400, 300));
  EXPECT_EQ(frame->pos(), QPoint(0, 40));

  store_.Write("WndSizeX", Stored(-5));
  store_.Write("WndSizeY", 250);
  // A new frame reads the store again. The height of 250 survives, so 300 is a default and not a
  // minimum.
  EXPECT_EQ(MakeFrame()->size(), QSize(400, 250));
}

}  // namespace
}  // namespace vt
