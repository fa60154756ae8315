#include "server/rowless_connections.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace vt {
namespace {

// Only addresses are kept; the objects are never touched.
ClientConnection* Fake(std::array<char, 4>& storage, int i) {
  return reinterpret_cast<ClientConnection*>(&storage[static_cast<size_t>(i)]);
}

TEST(RowlessConnectionsTest, SilentLongestIsTheOneHeardFromLongestAgo) {
  std::array<char, 4> storage{};
  ClientConnection* a = Fake(storage, 0);
  ClientConnection* b = Fake(storage, 1);
  ClientConnection* c = Fake(storage, 2);
  RowlessConnections rowless;
  EXPECT_EQ(rowless.SilentLongest(), nullptr);
  rowless.Add(a, 100);
  rowless.Add(b, 100);
  rowless.Add(c, 101);
  EXPECT_EQ(rowless.SilentLongest(), a);
  rowless.HeardFrom(a, 130);  // a VERIFY, say
  EXPECT_EQ(rowless.SilentLongest(), b);
  EXPECT_EQ(rowless.SilentFor(161, 60), (std::vector<ClientConnection*>{b}));
  EXPECT_EQ(rowless.SilentFor(162, 60), (std::vector<ClientConnection*>{b, c}));
  EXPECT_TRUE(rowless.SilentFor(50, 60).empty()) << "the clock was set back: nobody is silent";
  rowless.Remove(b);  // logged in
  EXPECT_FALSE(rowless.Contains(b));
  EXPECT_EQ(rowless.SilentLongest(), c);
  rowless.HeardFrom(b, 200);  // not kept: nothing happens
  EXPECT_EQ(rowless.size(), 2u);
}

TEST(RowlessConnectionsTest, OnlyInvalidFramesInARowCount) {
  std::array<char, 4> storage{};
  ClientConnection* a = Fake(storage, 0);
  RowlessConnections rowless;
  rowless.Add(a, 0);
  for (int i = 1; i < RowlessConnections::kMaxInvalidInARow; ++i)
    EXPECT_FALSE(rowless.CountInvalid(a));
  rowless.HeardFrom(a, 1);  // a valid frame ends the run
  for (int i = 1; i < RowlessConnections::kMaxInvalidInARow; ++i)
    EXPECT_FALSE(rowless.CountInvalid(a));
  EXPECT_TRUE(rowless.CountInvalid(a));
  EXPECT_FALSE(rowless.CountInvalid(Fake(storage, 1))) << "a connection with a row is not counted";
}

}  // namespace
}  // namespace vt
