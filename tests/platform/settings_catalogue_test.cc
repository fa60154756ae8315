// The catalogue's own rules, so that a row added later cannot break them
// quietly, and a number read through a row.
#include "platform/settings_catalogue.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace vt {
namespace {

TEST(SettingsCatalogueTest, NamesAreUniqueAndEveryDefaultIsUsable) {
  for (const SettingRow* row : kSettingsCatalogue) {
    SCOPED_TRACE(row->name);
    // A lookup by name gives one row, so if two rows shared a name, at least one of them would
    // fail this pointer comparison.
    EXPECT_EQ(FindSetting(row->name), row) << "the name is given to two rows";
    if (row->kind == SettingKind::kNumber) {
      EXPECT_LE(row->min, row->default_number);
      EXPECT_LE(row->default_number, row->max);
      // The default must also pass as text, the form in which a value stands in the settings file.
      EXPECT_EQ(NumberProblem(*row, std::to_string(row->default_number)), "");
    }
  }
}

TEST(SettingsCatalogueTest, AValueOutsideTheRowTakesTheDefault) {
  test::TempDir dir;
  const std::string path = dir.File("vt.conf");
  struct Case {
    const char* line;
    uint32_t prefix;
  };
  // 24 is in range and is found although the name is in lower case. 33 and "x" both give 32, while
  // 0 is the lowest allowed value and is kept, not taken as unset.
  for (const Case& c : {Case{"guardprefix=24", 24}, Case{"GuardPrefix=33", 32},
                        Case{"GuardPrefix=x", 32}, Case{"GuardPrefix=0", 0}}) {
    // The temporary stream closes at the end of this statement, so the line is in the file before
    // the store reads it.
    std::ofstream(path, std::ios::trunc) << c.line << "\n";
    EXPECT_EQ(ReadNumberSetting(SettingsStore(path), setting::kGuardPrefix), c.prefix) << c.line;
  }
  EXPECT_EQ(NumberProblem(setting::kGuardPrefix, "33"), "is not a number from 0 to 32");
}

}  // namespace
}  // namespace vt
