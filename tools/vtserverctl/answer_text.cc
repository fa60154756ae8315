/*
 * Turns parsed JSON answers into plain text for a terminal. StatusText goes through the top-level
 * keys and hands their values to AppendSection, which recurses into nested objects, while
 * SessionsTable gathers its cells first and pads them once the column widths are known. Both print
 * values through Scalar, so a value reads the same in either form.
 */
#include "tools/vtserverctl/answer_text.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/visible_text.h"

namespace vt::ctl {
namespace {

using json = nlohmann::ordered_json;

std::string Scalar(const json& value) {
  // Client names come from the network: never control characters on a
  // terminal, nor characters that hide or reorder what is around them.
  if (value.is_string()) return VisibleText(value.get<std::string>());
  // A key that is missing from a session arrives here as null too, so it also shows as a dash.
  if (value.is_null()) return "-";
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  // Numbers and arrays become compact JSON on one line, which keeps a table row or a status entry
  // from breaking.
  return value.dump();
}

void AppendSection(const json& section, int depth, std::string* out) {
  const std::string indent(static_cast<size_t>(depth) * 2, ' ');
  if (!section.is_object()) {
    *out += indent + Scalar(section) + "\n";
    return;
  }
  // Only keys that print a value on their own line count towards the width. With "port" and
  // "address" it is 7, so "port: " gets 3 more spaces and both values start in the same column.
  // The subtraction below cannot wrap, because width is at least as long as those keys.
  size_t width = 0;
  for (const auto& [key, value] : section.items()) {
    if (!value.is_object()) width = std::max(width, key.size());
  }
  for (const auto& [key, value] : section.items()) {
    if (value.is_object()) {
      *out += indent + key + ":" + (value.empty() ? " -" : "") + "\n";
      AppendSection(value, depth + 1, out);
    } else {
      *out += indent + key + ": " + std::string(width - key.size(), ' ') + Scalar(value) + "\n";
    }
  }
}

}  // namespace

std::string StatusText(const json& status) {
  std::string out;
  for (const auto& [key, value] : status.items()) {
    // The success flag is for the program, not the reader. The other keys keep the server's order,
    // as ordered_json preserves it.
    if (key == "ok") continue;
    out += key + ":\n";
    AppendSection(value, 1, &out);
  }
  return out;
}

std::string SessionsTable(const json& sessions) {
  // Keys and headings are matched by position, so a new column goes into both arrays at the same
  // index.
  static constexpr std::array<const char*, 10> kKeys = {"id",
                                                        "row",
                                                        "address",
                                                        "name",
                                                        "command",
                                                        "status",
                                                        "connected_since",
                                                        "idle_seconds",
                                                        "transport",
                                                        "client_certificate"};
  static constexpr std::array<const char*, 10> kHeads = {
      "ID",   "ROW",       "ADDRESS",           "NAME", "COMMAND", "STATUS", "CONNECTED SINCE",
      "IDLE", "TRANSPORT", "CLIENT CERTIFICATE"};
  std::vector<std::array<std::string, kKeys.size()>> rows;
  // The headings are row 0, so they take part in the width calculation like data.
  rows.push_back({});
  for (size_t i = 0; i < kHeads.size(); ++i) rows.back()[i] = kHeads[i];
  for (const json& session : sessions.value("sessions", json::array())) {
    rows.push_back({});
    for (size_t i = 0; i < kKeys.size(); ++i)
      rows.back()[i] = Scalar(session.value(kKeys[i], json()));
  }
  std::array<size_t, kKeys.size()> width{};
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Two spaces separate columns: a one-character id under "ID" (width 2) gets 2 - 1 + 2 = 3.
      // The last column is not padded, which avoids trailing spaces.
      if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
    }
    out += line + "\n";
  }
  // One row means the headings alone.
  if (rows.size() == 1) out += "(no sessions)\n";
  return out;
}

}  // namespace vt::ctl
