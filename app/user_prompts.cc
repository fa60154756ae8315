#include "app/user_prompts.h"

#include <QFileDialog>
#include <QMessageBox>

#include "app/about_dlg.h"
#include "app/app_names.h"
#include "app/port_dlg.h"

namespace vt {
namespace {

// The framework gives OK and OK/Cancel boxes an exclamation mark.
void ShowMessage(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Warning, kAppTitle, text, QMessageBox::Ok, parent);
  box.exec();
}

bool AskOkCancel(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Warning, kAppTitle, text, QMessageBox::Ok | QMessageBox::Cancel,
                  parent);
  box.setDefaultButton(QMessageBox::Ok);
  return box.exec() == QMessageBox::Ok;
}

}  // namespace

UserPrompts DefaultPrompts() {
  UserPrompts prompts;
  prompts.ok_cancel = AskOkCancel;
  prompts.message = ShowMessage;
  prompts.open_file_name = [](QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, "Open", QString(), "All Files (*)");
  };
  prompts.save_file_name = [](QWidget* parent, const QString& suggested) {
    return QFileDialog::getSaveFileName(parent, "Save As", suggested, "All Files (*)");
  };
  prompts.server_port = [](QWidget* parent, uint32_t current) -> std::optional<uint32_t> {
    CPortDlg dialog(parent, current, ShowMessage);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.port();
  };
  prompts.about = [](QWidget* parent) {
    CAboutDlg dialog(parent);
    dialog.exec();
  };
  return prompts;
}

}  // namespace vt
