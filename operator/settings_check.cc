#include "operator/settings_check.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <string_view>

#include "guard/access_settings.h"
#include "operator/http_address.h"
#include "operator/http_port_clash.h"
#include "operator/http_security.h"
#include "platform/control_socket_path.h"
#include "platform/listen_addresses.h"
#include "platform/log_escape.h"
#include "platform/number_text.h"
#include "platform/settings_catalogue.h"

namespace vt {
namespace {

// Why a value cannot be used as written, one text each; empty when it can.
// The meaning of a text kind belongs to the room that reads it.
std::vector<std::string> ValueProblems(const SettingRow& row, const std::string& value,
                                       const std::string& what) {
  // Added only to the texts put together here; the two list kinds return theirs as their own
  // checks wrote them.
  const std::string instead = "; using " + row.ShownDefault() + " (the default)";
  std::string why;
  switch (row.kind) {
    case SettingKind::kNumber:
      why = NumberProblem(row, value);
      break;
    case SettingKind::kPath:
      why = ControlSocketPathProblem(value);
      break;
    case SettingKind::kNetworks:
      return NetworkListProblems(row, value);
    case SettingKind::kFile:
      break;  // opened by its reader at each start, which says what is wrong
    case SettingKind::kListenAddress:
      why = HttpAddressProblem(value);
      break;
    case SettingKind::kAddresses:
      return ListenAddressProblems(row.name, value);
  }
  if (why.empty()) return {};
  return {what + " " + why + instead};
}

}  // namespace

std::vector<SettingsProblem> CheckSettings(const SettingsStore& store) {
  std::vector<SettingsProblem> problems;
  std::vector<SettingsStore::Entry> entries;
  std::string unread;
  if (int error = store.ReadEntries(&entries, &unread); error != 0) {
    if (error == ENOENT) {
      problems.push_back({0, "not found; every value takes its default"});
    } else {
      problems.push_back({.line = 0, .text = std::move(unread), .unreadable_file = true});
    }
    return problems;
  }
  // The last line of a name is the one read; earlier ones are overridden.
  std::map<const SettingRow*, int> last_line;
  // Later entries overwrite earlier ones, so the last one in the store's order stays. The key is
  // the row's address, which works because a name leads to the same row each time.
  for (const SettingsStore::Entry& entry : entries) {
    if (const SettingRow* row = entry.malformed ? nullptr : FindSetting(entry.name)) {
      last_line[row] = entry.line;
    }
  }
  for (const SettingsStore::Entry& entry : entries) {
    const std::string shown = EscapeForLog(entry.name);
    if (entry.malformed) {
      problems.push_back({entry.line, "\"" + shown + "\" is not a Name=value line; ignored"});
      continue;
    }
    const SettingRow* row = FindSetting(entry.name);
    if (row == nullptr) {
      problems.push_back({entry.line, shown + " is not a setting anything reads; ignored"});
      continue;
    }
    const int last = last_line[row];
    if (entry.line != last) {
      problems.push_back({entry.line, shown + " is given again on line " + std::to_string(last) +
                                          ", which is used; this line is ignored"});
      continue;
    }
    const std::string what = shown + "=" + EscapeForLog(entry.value);
    std::vector<std::string> whys = ValueProblems(*row, entry.value, what);
    for (std::string& why : whys) problems.push_back({entry.line, std::move(why)});
    // The dereference relies on whys being empty, as a value that was refused may not parse. A
    // value of 70000 that gets this far is reported as port 4464, which is 70000 - 65536.
    if (whys.empty() && row == &setting::kPort && *ParseUint32(entry.value) > 0xFFFF) {
      problems.push_back({entry.line, what +
                                          " is above 65535; listening on its low 16 bits, port " +
                                          std::to_string(*ParseUint32(entry.value) & 0xFFFF)});
    }
  }
  // What only the values together show, on the line of the value it names.
  for (AccessSettings::Problem& problem : ReadAccessSettings(store).problems) {
    // For a setting the file does not give, operator[] yields 0, so the problem is shown without a
    // line number.
    problems.push_back({last_line[problem.setting], std::move(problem.text)});
  }
  // The main port is cut to 16 bits first, so that the comparison uses the port listened on.
  if (const std::string clash =
          TlsPortClash(ReadNumberSetting(store, setting::kPort) & 0xFFFF,
                       ReadNumberSetting(store, setting::kTlsPort), ReadListenAddresses(store, {}));
      !clash.empty()) {
    problems.push_back({last_line[&setting::kTlsPort], clash + "; the TLS port stays closed"});
  }
  // An unusable address was reported in the loop above, so only a usable one goes on to these
  // checks.
  if (const std::string http = store.ReadText(setting::kHttpListen.name).value_or("");
      !http.empty() && HttpAddressProblem(http).empty()) {
    std::string why = HttpPortClash(http, store);
    // Called for the text it writes into why; its result is dropped. A port clash found before it
    // is reported alone.
    if (why.empty()) ReadHttpSecurity(store, &why);
    if (!why.empty()) {
      problems.push_back(
          {last_line[&setting::kHttpListen], EscapeForLog(why) + "; the HTTP view stays closed"});
    }
  }
  // Stable, so problems of one line stay in the order they were found; those without a line come
  // first.
  std::stable_sort(
      problems.begin(), problems.end(),
      [](const SettingsProblem& a, const SettingsProblem& b) { return a.line < b.line; });
  return problems;
}

std::string FormatSettingsProblem(const std::string& path, const SettingsProblem& problem) {
  std::string out = EscapeForLog(path);
  if (problem.line > 0) out += ":" + std::to_string(problem.line);
  return out + ": " + problem.text;
}

}  // namespace vt
