// Where the session list reads its rows: the in-process server's session
// table, or a running server's sessions as its control channel reports them.
// The model and the view do not know which; whoever fills the rows announces
// each change to the model (see SessionListModel's slots) after making it,
// except a removal, which is announced first.
#pragma once

#include <string>

#include "server/session_table.h"

namespace vt {

class SessionListRows {
 public:
  virtual ~SessionListRows() = default;
  virtual int Count() const = 0;
  // The text of `column` (0..3: address, name, command, status) in `row`.
  virtual std::string Text(int row, int column) const = 0;
  // The row's tooltip: how its client came (SessionTransportText).
  virtual std::string ToolTip(int /*row*/) const { return {}; }
};

// How a session's client came, for the row's tooltip: the four columns stay
// as they are, this is where TLS and the client certificate are seen.
inline std::string SessionTransportText(bool tls, const std::string& certificate_subject) {
  if (!tls) return "Not encrypted (the clear port)";
  if (certificate_subject.empty()) return "Encrypted (TLS), no client certificate";
  return "Encrypted (TLS), client certificate " + certificate_subject;
}

// The in-process server's table as the list's rows. The table outlives it.
class TableRows final : public SessionListRows {
 public:
  explicit TableRows(const SessionTable& table) : table_(table) {}
  int Count() const override { return table_.Count(); }
  std::string Text(int row, int column) const override { return table_.Text(row, column); }
  std::string ToolTip(int row) const override {
    const SessionRecord* record = table_.Record(row);
    return record ? SessionTransportText(record->tls, record->tls_subject) : std::string();
  }

 private:
  const SessionTable& table_;
};

}  // namespace vt
