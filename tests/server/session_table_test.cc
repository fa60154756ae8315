#include "server/session_table.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

ClientConnection* FakeClient(uintptr_t n) { return reinterpret_cast<ClientConnection*>(n * 64); }

SessionTable ThreeRows() {
  SessionTable table;
  const char* names[] = {"alice", "bob", "alice"};
  const char* addresses[] = {"10.0.0.1", "10.0.0.1", "10.0.0.2"};
  for (int i = 0; i < 3; ++i) {
    int row = table.Append(addresses[i]);
    table.SetText(row, kColumnName, names[i]);
    auto record = std::make_unique<SessionRecord>();
    record->client = FakeClient(static_cast<uintptr_t>(i + 1));
    table.Attach(row, std::move(record));
  }
  return table;
}

TEST(SessionTableTest, RemovingARowMovesLaterRowsUpWithTheirTextsAndRecords) {
  SessionTable table = ThreeRows();
  table.SetText(2, kColumnCommand, "READ");
  table.Remove(1);
  ASSERT_EQ(table.Count(), 2);
  EXPECT_EQ(table.Text(1, kColumnAddress), "10.0.0.2");
  EXPECT_EQ(table.Text(1, kColumnCommand), "READ");
  EXPECT_EQ(table.Record(1)->client, FakeClient(3));
  EXPECT_EQ(table.FindByClient(FakeClient(3)), 1);
  EXPECT_EQ(table.FindByClient(FakeClient(2)), -1);
}

TEST(SessionTableTest, AddressAndNameMustMatchExactly) {
  SessionTable table = ThreeRows();
  struct Case {
    const char* address;
    const char* name;
    int row;
  };
  const Case cases[] = {{"10.0.0.1", "alice", 0}, {"10.0.0.1", "bob", 1},
                        {"10.0.0.2", "alice", 2}, {"10.0.0.1", "Alice", -1},
                        {"10.0.0.1", "alic", -1}, {"10.0.0.1", "alice ", -1},
                        {"10.0.0.3", "alice", -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(table.FindByAddressAndName(c.address, c.name), c.row) << c.address << c.name;
  }
}

TEST(SessionTableTest, OutOfRangeRowsAreIgnored) {
  SessionTable table = ThreeRows();
  table.Remove(-1);
  table.Remove(3);
  table.SetText(5, kColumnName, "x");
  table.SetText(0, kColumnCount, "x");
  EXPECT_EQ(table.Count(), 3);
  EXPECT_EQ(table.Record(-1), nullptr);
  EXPECT_EQ(table.Text(7, 0), "");
  EXPECT_EQ(table.FindByClient(nullptr), -1);
}

}  // namespace
}  // namespace vt
