// The Server Port dialog: one field, the port, read as "%u" reads it when OK
// is pressed. A field with no number in it is refused with the framework's
// message and the dialog stays open with the text selected.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>

class QDialogButtonBox;
class QLineEdit;

namespace vt {

inline constexpr const char* kPortParseError = "Please enter a positive integer.";

class CPortDlg : public QDialog {
  Q_OBJECT

 public:
  // Shows a refusal to the user (a message box with OK in the program).
  using Complaint = std::function<void(QWidget* parent, const QString& text)>;

  CPortDlg(QWidget* parent, uint32_t port, Complaint complain);

  uint32_t port() const { return port_; }
  QLineEdit* edit() const { return edit_; }
  QDialogButtonBox* buttons() const { return buttons_; }

  void accept() override;

 private:
  uint32_t port_;
  Complaint complain_;
  QLineEdit* edit_;
  QDialogButtonBox* buttons_;
};

}  // namespace vt
