/*
 * Checks the session table with small fixed cases and by comparison with simpler ways of getting
 * the same result. In one comparison each Step goes to a SessionTable and to a plain vector of
 * PlainRow, and after it both must give the same rows and lookups. Login writes steps with row -1,
 * so a sequence has to pass through Resolve before Apply, which would take -1 as out of range. In
 * the other, RemoveRows runs against repeated Remove calls, and the Snapshot texts taken around
 * every removal must be equal. The tests use client pointers as keys to compare and read nothing
 * through them.
 */
#include "server/session_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vt {
namespace {

// Distinct numbers give distinct addresses, and 0 gives the null pointer, so FakeClient(0) doubles
// as the "no client" key in the lookups below.
ClientConnection* FakeClient(uintptr_t n) { return reinterpret_cast<ClientConnection*>(n * 64); }

// Rows 0 and 1 share an address and rows 0 and 2 share a name, so a lookup that compared just one
// of the two texts would stop at a wrong row. Row i holds client i + 1.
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

// Row 2 becomes row 1 and has to bring its command text and record along. The lookups by client
// must follow: client 3 is now at 1, and the removed client 2 is found nowhere.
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
  // The first three are the rows themselves; the others differ in letter case, by a missing last
  // letter, by a trailing blank or in the address alone.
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
  // With three rows, 3 is the first index past the end.
  table.Remove(3);
  table.SetText(5, kColumnName, "x");
  // Here the row exists and the column is the one out of range.
  table.SetText(0, kColumnCount, "x");
  EXPECT_EQ(table.Count(), 3);
  EXPECT_EQ(table.Record(-1), nullptr);
  EXPECT_EQ(table.Text(7, 0), "");
  EXPECT_EQ(table.FindByClient(nullptr), -1);
}

// --- The indexed lookups against a walk over the rows ---------------------------

// One step applied to the table and to a plain list of rows alike.
struct Step {
  // Which of the fields below count depends on the kind; the rest keep their defaults and are not
  // read for the result.
  enum Kind { kAppend, kRemove, kSetAddress, kSetName, kAttach, kDetach, kForget } kind;
  int row = 0;            // kRemove, kSet*, kAttach, kDetach
  std::string text = {};  // kAppend (address), kSet*
  uintptr_t client = 0;   // kAttach, kForget
};

// What the lookups depend on and nothing more. A null client stands both for a row without a
// record and for a record whose client was forgotten.
struct PlainRow {
  std::string address, name;
  ClientConnection* client = nullptr;
};

// The lookups as a walk from row 0, the way they were first written.
int WalkByClient(const std::vector<PlainRow>& rows, const ClientConnection* client) {
  // The null test keeps a row without a client from matching a null key; the table must answer -1
  // there too.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (client != nullptr && rows[i].client == client) return static_cast<int>(i);
  }
  return -1;
}
int WalkByTexts(const std::vector<PlainRow>& rows, const std::string& a, const std::string& n) {
  // An empty text is a key like any other: a row appended but not yet named matches the name "".
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].address == a && rows[i].name == n) return static_cast<int>(i);
  }
  return -1;
}

void Apply(const Step& step, SessionTable& table, std::vector<PlainRow>& rows) {
  // Out-of-range steps change nothing, in the table as in the list.
  const bool valid = step.row >= 0 && step.row < static_cast<int>(rows.size());
  // Gives the reference something to bind to when the row is out of range. The table still gets
  // the call, so its own range check is exercised.
  PlainRow ignored;
  PlainRow& plain = valid ? rows[static_cast<size_t>(step.row)] : ignored;
  switch (step.kind) {
    case Step::kAppend:
      table.Append(step.text);
      rows.push_back({step.text, "", nullptr});
      return;
    case Step::kRemove:
      table.Remove(step.row);
      if (valid) rows.erase(rows.begin() + step.row);
      return;
    case Step::kSetAddress:
      table.SetText(step.row, kColumnAddress, step.text);
      if (valid) plain.address = step.text;
      return;
    case Step::kSetName:
      table.SetText(step.row, kColumnName, step.text);
      if (valid) plain.name = step.text;
      return;
    case Step::kAttach: {
      auto record = std::make_unique<SessionRecord>();
      record->client = FakeClient(step.client);
      table.Attach(step.row, std::move(record));
      if (valid) plain.client = FakeClient(step.client);
      return;
    }
    case Step::kDetach:
      // A null record detaches: the row and its texts stay, but its former client must no longer
      // lead to it.
      table.Attach(step.row, nullptr);
      if (valid) plain.client = nullptr;
      return;
    case Step::kForget:
      table.ForgetClient(FakeClient(step.client));
      // Several rows may hold the same client, so the walk clears every one and keeps the rows
      // themselves.
      for (PlainRow& row : rows) {
        if (row.client == FakeClient(step.client)) row.client = nullptr;
      }
      return;
  }
}

// After every step: the same rows in the same order, and every lookup of a
// key in play (and of some that are not) answers as the walk does.
void ExpectSameAsWalk(const std::vector<Step>& steps, const std::string& label) {
  SessionTable table;
  std::vector<PlainRow> rows;
  const std::vector<std::string> addresses = {"10.0.0.1", "10.0.0.2", "10.0.0.3", ""};
  const std::vector<std::string> names = {"", "alice", "bob", "carol"};
  // Comparing after each step, not just at the end, names the step that broke a lookup and catches
  // an error that a later step would cover up.
  for (size_t s = 0; s < steps.size(); ++s) {
    Apply(steps[s], table, rows);
    ASSERT_EQ(table.Count(), static_cast<int>(rows.size())) << label << " step " << s;
    for (size_t i = 0; i < rows.size(); ++i) {
      const int row = static_cast<int>(i);
      ASSERT_EQ(table.Text(row, kColumnAddress), rows[i].address) << label << " step " << s;
      ASSERT_EQ(table.Text(row, kColumnName), rows[i].name) << label << " step " << s;
      const SessionRecord* record = table.Record(row);
      ASSERT_EQ(record != nullptr ? record->client : nullptr, rows[i].client)
          << label << " step " << s;
    }
    // Client 0 is the null pointer and must give -1 even while rows without a client exist.
    for (uintptr_t c = 0; c <= 6; ++c) {
      ASSERT_EQ(table.FindByClient(FakeClient(c)), WalkByClient(rows, FakeClient(c)))
          << label << " step " << s << " client " << c;
    }
    for (const std::string& a : addresses) {
      for (const std::string& n : names) {
        ASSERT_EQ(table.FindByAddressAndName(a, n), WalkByTexts(rows, a, n))
            << label << " step " << s << " '" << a << "' '" << n << "'";
      }
    }
  }
}

// A LOGIN as the command sets do it: append, name, attach (row -1: the row
// just appended, see Resolve).
void Login(std::vector<Step>& steps, const char* address, const char* name, uintptr_t client) {
  steps.push_back({Step::kAppend, 0, address});
  steps.push_back({Step::kSetName, -1, name});
  steps.push_back({Step::kAttach, -1, "", client});
}

// Row -1 means the last row as the list stands at that step.
std::vector<Step> Resolve(std::vector<Step> steps) {
  int count = 0;
  for (Step& step : steps) {
    if (step.row == -1) step.row = count - 1;
    if (step.kind == Step::kAppend) ++count;
    if (step.kind == Step::kRemove && step.row >= 0 && step.row < count) --count;
  }
  return steps;
}

TEST(SessionTableTest, IndexedLookupsFindTheRowsAWalkFinds) {
  struct Sequence {
    const char* label;
    std::vector<Step> steps;
  };
  std::vector<Sequence> sequences;
  {
    std::vector<Step> s;  // logins, then removals from the middle and both ends
    for (uintptr_t c = 1; c <= 6; ++c) {
      Login(s, c % 2 ? "10.0.0.1" : "10.0.0.2", c % 3 ? "alice" : "bob", c);
    }
    // By client the rows go from 1 2 3 4 5 6 to 1 2 4 5 6, then 2 4 5 6, then 2 4 5 and last 2 5.
    s.push_back({Step::kRemove, 2});
    s.push_back({Step::kRemove, 0});
    s.push_back({Step::kRemove, 3});
    s.push_back({Step::kRemove, 1});
    sequences.push_back({"removals", s});
  }
  {
    std::vector<Step> s;  // a LOGIN replacing the older row with the same texts
    Login(s, "10.0.0.1", "alice", 1);
    Login(s, "10.0.0.2", "bob", 2);
    Login(s, "10.0.0.1", "carol", 3);
    s.push_back({Step::kRemove, 0});  // the row that FindByAddressAndName gave
    Login(s, "10.0.0.1", "alice", 4);
    // Row 1 is carol's by now, with client 3; after this client 5 leads to it and client 3 to no
    // row.
    s.push_back({Step::kAttach, 1, "", 5});  // a new record for the same row
    s.push_back({Step::kDetach, 0});
    s.push_back({Step::kAttach, 0, "", 2});
    sequences.push_back({"replacements", s});
  }
  {
    std::vector<Step> s;  // duplicate keys: the lowest index wins, also after a removal
    Login(s, "10.0.0.3", "bob", 1);
    Login(s, "10.0.0.3", "bob", 2);
    Login(s, "10.0.0.3", "bob", 1);
    s.push_back({Step::kSetAddress, 1, "10.0.0.1"});
    s.push_back({Step::kSetName, 0, "carol"});
    s.push_back({Step::kRemove, 0});
    s.push_back({Step::kForget, 0, "", 1});
    // This and the next step are out of range; the last two removals empty the table.
    s.push_back({Step::kRemove, 5});
    s.push_back({Step::kSetName, 9, "alice"});
    s.push_back({Step::kRemove, 0});
    s.push_back({Step::kRemove, 0});
    sequences.push_back({"duplicates", s});
  }
  {
    std::vector<Step> s;  // many random steps over few keys, so keys collide often
    // The fixed seed keeps the steps the same from run to run, so a failure can be repeated.
    std::mt19937 rng(99);
    const char* addresses[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    const char* names[] = {"alice", "bob", "carol", ""};
    for (int i = 0; i < 600; ++i) {
      // Rows up to 11 are often past the end while the table is still short, which mixes ignored
      // steps in with the others.
      const int row = static_cast<int>(rng() % 12);
      switch (rng() % 7) {
        case 0:
        case 1:
          Login(s, addresses[rng() % 3], names[rng() % 4], 1 + rng() % 6);
          break;
        case 2:
          s.push_back({Step::kRemove, row});
          break;
        case 3:
          s.push_back({Step::kSetName, row, names[rng() % 4]});
          break;
        case 4:
          s.push_back({Step::kSetAddress, row, addresses[rng() % 3]});
          break;
        case 5:
          s.push_back({Step::kAttach, row, "", 1 + rng() % 6});
          break;
        case 6:
          s.push_back({Step::kForget, 0, "", 1 + rng() % 6});
          break;
      }
    }
    sequences.push_back({"random", s});
  }
  for (const Sequence& sequence : sequences) {
    ExpectSameAsWalk(Resolve(sequence.steps), sequence.label);
  }
}

// What a host sees of one removal: the index, the rows it can read then and
// where the lookups put every client still there.
std::string Snapshot(const SessionTable& table, const char* when, int row) {
  std::string out = std::string(when) + " " + std::to_string(row) + ":";
  for (int r = 0; r < table.Count(); ++r) {
    out += " " + table.Text(r, kColumnName) + "@" +
           std::to_string(table.FindByClient(table.Record(r)->client)) + "/" +
           std::to_string(table.FindByAddressAndName(table.Text(r, kColumnAddress),
                                                     table.Text(r, kColumnName)));
  }
  return out;
}

SessionTable NumberedRows(int count) {
  SessionTable table;
  for (int i = 0; i < count; ++i) {
    const int row = table.Append(i % 3 ? "10.0.0.1" : "10.0.0.2");
    table.SetText(row, kColumnName, "c" + std::to_string(i % 5));  // names repeat
    auto record = std::make_unique<SessionRecord>();
    record->client = FakeClient(static_cast<uintptr_t>(i + 1));
    // The row's first index, kept in the record so that it still identifies the row after earlier
    // removals have moved it.
    record->last_request_time = i;
    table.Attach(row, std::move(record));
  }
  return table;
}

TEST(SessionTableTest, RemovingRowsInOnePassLooksLikeRemovingThemOneByOne) {
  std::mt19937 rng(7);
  const std::vector<std::vector<bool>> cases = [&] {
    std::vector<std::vector<bool>> c = {{}, {true}, {false}, {true, true, true}, {false, true}};
    for (int n = 0; n < 20; ++n) {
      std::vector<bool> doomed(rng() % 30);
      for (size_t i = 0; i < doomed.size(); ++i) doomed[i] = rng() % 2;
      c.push_back(doomed);
    }
    return c;
  }();
  for (const std::vector<bool>& doomed : cases) {
    const int count = static_cast<int>(doomed.size());
    // Looks up the verdict by the number in the record, because the current index no longer
    // matches doomed once a row above has gone. The table is a parameter as both tables are asked.
    auto is_doomed = [&](const SessionTable& t, int row) {
      return doomed[static_cast<size_t>(t.Record(row)->last_request_time)];
    };
    std::vector<std::string> expected;
    SessionTable one_by_one = NumberedRows(count);
    // After a removal the next row sits at the same index, so row advances only past a row that
    // stays. Three doomed rows are thus all removed at index 0.
    for (int row = 0; row < one_by_one.Count();) {
      if (!is_doomed(one_by_one, row)) {
        ++row;
        continue;
      }
      expected.push_back(Snapshot(one_by_one, "before", row));
      one_by_one.Remove(row);
      expected.push_back(Snapshot(one_by_one, "after", row));
    }
    std::vector<std::string> seen;
    SessionTable table = NumberedRows(count);
    // The callbacks read the table in the middle of the pass, so its rows and lookups must be
    // consistent at each call, not just once the pass is over.
    table.RemoveRows([&](int row) { return is_doomed(table, row); },
                     [&](int row) { seen.push_back(Snapshot(table, "before", row)); },
                     [&](int row) { seen.push_back(Snapshot(table, "after", row)); });
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(Snapshot(table, "end", 0), Snapshot(one_by_one, "end", 0));
    // The table works as before afterwards.
    table.Remove(0);
    // If no row is left, index 0 is out of range and both tables stay empty.
    one_by_one.Remove(0);
    EXPECT_EQ(Snapshot(table, "end", 0), Snapshot(one_by_one, "end", 0));
  }
}

}  // namespace
}  // namespace vt
