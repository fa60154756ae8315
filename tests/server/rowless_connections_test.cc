/*
 * Checks the bookkeeping for connections without a session row directly, with no server, sockets
 * or real clock. Times are plain integers passed in by each test, so the silence limits can be
 * checked to the exact tick. The tests add connections by pointer, mark some as heard from, held
 * or removed, then compare the silent lists and per-source counts with what should remain.
 */
#include "server/rowless_connections.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace vt {
namespace {

// Only addresses are kept; the objects are never touched.
ClientConnection* Fake(std::array<char, 4>& storage, int i) {
  // Each index gives a distinct address inside the caller's array, so the same index always means
  // the same connection within one test.
  return reinterpret_cast<ClientConnection*>(&storage[static_cast<size_t>(i)]);
}

TEST(RowlessConnectionsTest, SilentLongestIsTheOneHeardFromLongestAgo) {
  std::array<char, 4> storage{};
  ClientConnection* a = Fake(storage, 0);
  ClientConnection* b = Fake(storage, 1);
  ClientConnection* c = Fake(storage, 2);
  RowlessConnections rowless;
  EXPECT_EQ(rowless.SilentLongest(), nullptr);
  rowless.Add(a, std::nullopt, 100);
  rowless.Add(b, std::nullopt, 100);
  rowless.Add(c, std::nullopt, 101);
  // a and b tie at 100; the one added first wins.
  EXPECT_EQ(rowless.SilentLongest(), a);
  rowless.HeardFrom(a, 130);  // a VERIFY the key accepted, say
  EXPECT_EQ(rowless.SilentLongest(), b);
  // The limit must be exceeded, not just reached: at 161 b has been silent for 61, but c for
  // exactly 60.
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
  rowless.Add(a, std::nullopt, 0);
  for (int i = 1; i < RowlessConnections::kMaxInvalidInARow; ++i)
    EXPECT_FALSE(rowless.CountInvalid(a));
  // Each loop stops one short of the maximum, so without this reset the second loop's first call
  // would already return true.
  rowless.EndInvalidRun(a);  // a valid frame ends the run
  for (int i = 1; i < RowlessConnections::kMaxInvalidInARow; ++i)
    EXPECT_FALSE(rowless.CountInvalid(a));
  EXPECT_TRUE(rowless.CountInvalid(a));
  EXPECT_FALSE(rowless.CountInvalid(Fake(storage, 1))) << "a connection with a row is not counted";
}

TEST(RowlessConnectionsTest, CountsPerSourceFollowAddsAndRemoves) {
  std::array<char, 4> storage{};
  const GuardSource one = GuardSource::Ipv4Block(0x7F000002, 32);
  const GuardSource two = GuardSource::Ipv4Block(0x7F000003, 32);
  RowlessConnections rowless;
  rowless.Add(Fake(storage, 0), one, 0);
  rowless.Add(Fake(storage, 1), one, 0);
  rowless.Add(Fake(storage, 2), two, 0);
  rowless.Add(Fake(storage, 3), std::nullopt, 0);
  rowless.Add(Fake(storage, 1), one, 5);  // renewed, not a second one
  EXPECT_EQ(rowless.CountFrom(one), 2u);
  rowless.Remove(Fake(storage, 0));
  rowless.Remove(Fake(storage, 2));
  EXPECT_EQ(rowless.CountFrom(one), 1u);
  EXPECT_EQ(rowless.CountFrom(two), 0u);
  // The connection added without a source still counts here, next to the one left from the first
  // source.
  EXPECT_EQ(rowless.size(), 2u);
}

// Past a source's cap, only those silent for two ticks count, silent
// longest first; a connection waiting on the key or heard from again is
// not silent, and a time in the future never is.
TEST(RowlessConnectionsTest, SilentBeyondTheCapAreTheSourcesLongestSilent) {
  std::array<char, 4> storage{};
  const GuardSource one = GuardSource::Ipv4Block(0x7F000002, 32);
  ClientConnection* a = Fake(storage, 0);
  ClientConnection* b = Fake(storage, 1);
  ClientConnection* c = Fake(storage, 2);
  ClientConnection* d = Fake(storage, 3);
  RowlessConnections rowless;
  rowless.Add(a, one, 100);
  rowless.Add(b, one, 100);
  rowless.Add(c, one, 101);
  rowless.Add(d, GuardSource::Ipv4Block(0x7F000003, 32), 90);
  EXPECT_TRUE(rowless.SilentBeyond(one, 101, 0).empty()) << "none silent yet";
  EXPECT_EQ(rowless.SilentBeyond(one, 102, 0), (std::vector<ClientConnection*>{a, b}));
  // Silent for 3, 3 and 2 ticks, three connections stand against a cap of 1, so the two silent
  // longest are returned. d is silent longer still but belongs to another source.
  EXPECT_EQ(rowless.SilentBeyond(one, 103, 1), (std::vector<ClientConnection*>{a, b}));
  EXPECT_TRUE(rowless.SilentBeyond(one, 103, 3).empty());
  rowless.Hold(a);
  rowless.HeardFrom(b, 103);
  // a is held and b has been silent for only one tick, which leaves c.
  EXPECT_EQ(rowless.SilentBeyond(one, 104, 0), (std::vector<ClientConnection*>{c}));
  rowless.Resume(a);
  // Resume takes no time, so a keeps its 100 and comes first, ahead of c at 101 and b at 103.
  EXPECT_EQ(rowless.SilentBeyond(one, 105, 0), (std::vector<ClientConnection*>{a, c, b}));
  EXPECT_TRUE(rowless.SilentBeyond(one, 50, 0).empty()) << "the clock was set back";
  rowless.Remove(a);
  EXPECT_EQ(rowless.SilentBeyond(one, 105, 1), (std::vector<ClientConnection*>{c}));
  EXPECT_EQ(rowless.CountFrom(one), 2u);
}

}  // namespace
}  // namespace vt
