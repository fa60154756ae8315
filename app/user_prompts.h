// Every modal question and message the desktop program can put in front of
// the user, behind function objects so that tests answer them without a
// human. DefaultPrompts() gives the real dialogs.
//
// Lifetime: one object owned by the application, read by the document
// template, the document and the view for as long as they live.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

namespace vt {

struct UserPrompts {
  // A question with OK and Cancel; true for OK.
  std::function<bool(QWidget* parent, const QString& text)> ok_cancel;
  // A message with an OK button.
  std::function<void(QWidget* parent, const QString& text)> message;
  // The framework's open and save prompts; an empty name means cancelled.
  std::function<QString(QWidget* parent)> open_file_name;
  std::function<QString(QWidget* parent, const QString& suggested)> save_file_name;
  // The Server Port dialog: the confirmed number, or nothing on Cancel.
  std::function<std::optional<uint32_t>(QWidget* parent, uint32_t current)> server_port;
  // The About box.
  std::function<void(QWidget* parent)> about;
};

UserPrompts DefaultPrompts();

}  // namespace vt
