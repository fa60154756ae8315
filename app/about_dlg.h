// The About box: the program's icon, its name and version, and OK.
#pragma once

#include <QDialog>

namespace vt {

inline constexpr const char* kAboutCaption = "About VTServer";
inline constexpr const char* kAboutText = "VTServer Version 2.0";

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent);
};

}  // namespace vt
