// Names the desktop program shows or stores under.
#pragma once

namespace vt {

// The application's title: the caption's tail and every message box's caption.
inline constexpr const char* kAppTitle = "VTServer";
// The per-user settings (the recent-file list) are kept under this name.
inline constexpr const char* kProfileOrganisation = "Local AppWizard-Generated Applications";
inline constexpr const char* kTrayToolTip = "Vantrel";

}  // namespace vt
