// The documents that list the settings (the manual page, the example file
// and the README's table) against the settings catalogue: every row is
// there with its default, and nothing is there that no row reads. A setting
// added to the catalogue fails here until it is documented.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/settings_catalogue.h"

namespace vt {
namespace {

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(VT_SOURCE_DIR) + "/" + relative);
  EXPECT_TRUE(in) << relative;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines from the one that starts with `heading` up to the next heading
// of the same mark ("# " or "## ").
std::string Section(const std::string& text, const std::string& heading) {
  const size_t begin = text.find("\n" + heading + "\n");
  if (begin == std::string::npos) return {};
  const std::string mark = heading.substr(0, heading.find(' ') + 1);
  const size_t end = text.find("\n" + mark, begin + heading.size() + 1);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Name -> what the document gives as its default.
using Documented = std::map<std::string, std::string>;

void ExpectEveryRowAndNoOther(const Documented& documented, const char* document) {
  SCOPED_TRACE(document);
  std::set<std::string> rows;
  for (const SettingRow* row : kSettingsCatalogue) {
    rows.insert(std::string(row->name));
    auto it = documented.find(std::string(row->name));
    if (it == documented.end()) {
      ADD_FAILURE() << row->name << " is not documented";
      continue;
    }
    EXPECT_EQ(it->second, row->ShownDefault()) << row->name;
  }
  for (const auto& [name, value] : documented) {
    EXPECT_TRUE(rows.count(name) > 0) << name << " is documented but nothing reads it";
  }
}

// Each entry of the SETTINGS section: "*Name*" alone on a line, then its
// text, which says "Default: VALUE." (markup aside; a comma, a semicolon
// or a bracket may follow the value instead of the full stop).
TEST(SettingsDocsTest, ManualPageListsEverySettingWithItsDefault) {
  const std::string section = Section(ReadSource("docs/vtserver.conf.5.scd"), "# SETTINGS");
  ASSERT_FALSE(section.empty());
  Documented documented;
  const std::regex entry(R"(\n\*([A-Za-z0-9]+)\*\n((?:\t[^\n]*\n?)+))");
  for (std::sregex_iterator it(section.begin(), section.end(), entry), end; it != end; ++it) {
    std::string body = (*it)[2];
    body = std::regex_replace(body, std::regex(R"([*_])"), "");
    body = std::regex_replace(body, std::regex(R"(\s+)"), " ");
    std::smatch value;
    EXPECT_TRUE(std::regex_search(body, value, std::regex(R"(Default: (.*?)(?:[.,;]( |$)| \())")))
        << (*it)[1] << ": no \"Default: VALUE.\" in " << body;
    documented[(*it)[1]] = value.size() > 1 ? value[1].str() : "";
  }
  ExpectEveryRowAndNoOther(documented, "docs/vtserver.conf.5.scd");
}

// Each setting as a commented line "#Name=DEFAULT". A line without the '#'
// is a value the example turns on; it must name a setting too.
TEST(SettingsDocsTest, ExampleFileListsEverySettingWithItsDefault) {
  const std::string text = ReadSource("packaging/vtserver.conf.example");
  Documented documented;
  const std::regex line(R"((?:^|\n)#([A-Za-z0-9]+)=([^\n]*))");
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    documented[(*it)[1]] = (*it)[2];
  }
  const std::regex set(R"((?:^|\n)([A-Za-z0-9]+)=[^\n]*)");
  for (std::sregex_iterator it(text.begin(), text.end(), set), end; it != end; ++it) {
    EXPECT_NE(FindSetting((*it)[1].str()), nullptr) << (*it)[1] << " is set but nothing reads it";
  }
  // The example shows what to write: an empty list, and 0 for a rule.
  for (const SettingRow* row : kSettingsCatalogue) {
    auto it = documented.find(std::string(row->name));
    if (it == documented.end()) continue;
    if (row->kind != SettingKind::kNumber && it->second.empty()) it->second = "empty";
    if (!row->default_text.empty() && it->second == std::to_string(row->default_number)) {
      it->second = std::string(row->default_text);
    }
  }
  ExpectEveryRowAndNoOther(documented, "packaging/vtserver.conf.example");
}

// The README's table: "| `Name` | meaning | DEFAULT |", one row each.
TEST(SettingsDocsTest, ReadmeTableListsEverySettingWithItsDefault) {
  const std::string section = Section(ReadSource("README.md"), "## Settings");
  ASSERT_FALSE(section.empty());
  Documented documented;
  const std::regex row(R"(\n\| `([A-Za-z0-9]+)` \|[^\n]*\| ([^|\n]*) \|)");
  for (std::sregex_iterator it(section.begin(), section.end(), row), end; it != end; ++it) {
    documented[(*it)[1]] = std::regex_replace((*it)[2].str(), std::regex("`"), "");
  }
  ExpectEveryRowAndNoOther(documented, "README.md");
}

}  // namespace
}  // namespace vt
