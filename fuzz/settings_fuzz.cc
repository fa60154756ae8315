// Fuzzes the settings file reader: the input is the whole file's text,
// split into entries as the store does, and each value read by its row's
// reader (numbers and their ranges, listen addresses, network lists, the
// HTTP view's address and its clash with the server's ports, the control
// socket's path). No I/O: the store's reading of the file around this is
// tested on its own. A broken invariant aborts:
//   - entries come in file order, each on a line the text has,
//     without a line break in name or value;
//   - a number a row accepts is within its range.
// Input: the file's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "guard/access_settings.h"
#include "operator/http_address.h"
#include "platform/control_socket_path.h"
#include "platform/listen_addresses.h"
#include "platform/number_text.h"
#include "platform/settings_catalogue.h"
#include "platform/settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<vt::SettingsStore::Entry> entries;
  vt::SettingsStore::ParseEntries(text, &entries);
  const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  int last = 0;
  for (const vt::SettingsStore::Entry& entry : entries) {
    if (entry.line <= last || entry.line > lines) abort();
    if ((entry.name + entry.value).find('\n') != std::string::npos) abort();
    last = entry.line;
    const vt::SettingRow* row = entry.malformed ? nullptr : vt::FindSetting(entry.name);
    if (row == nullptr) continue;
    switch (row->kind) {
      case vt::SettingKind::kNumber:
        if (vt::NumberProblem(*row, entry.value).empty()) {
          const std::optional<uint32_t> value = vt::ParseUint32(entry.value);
          if (!value || *value < row->min || *value > row->max) abort();
        }
        break;
      case vt::SettingKind::kPath:
        vt::ControlSocketPathProblem(entry.value);
        break;
      case vt::SettingKind::kNetworks:
        vt::NetworkListProblems(*row, entry.value);
        break;
      case vt::SettingKind::kFile:
        break;  // a path, opened by its reader
      case vt::SettingKind::kListenAddress:
        vt::HttpAddressProblem(entry.value);
        break;
      case vt::SettingKind::kAddresses:
        vt::ParseListenAddresses(entry.value);
        vt::ListenAddressProblems(row->name, entry.value);
        break;
    }
  }
  return 0;
}
