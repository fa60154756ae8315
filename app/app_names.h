// Names the desktop program shows or stores under.
#pragma once

namespace vt {

// The application's title: the caption's tail and every message box's caption.
inline constexpr const char* kAppTitle = "VTServer";
// The per-user settings (the recent-file list) are kept under this name.
inline constexpr const char* kProfileOrganisation = "Local AppWizard-Generated Applications";
// The group of those settings where a window attached to a server that runs
// elsewhere keeps its placement and column widths.
inline constexpr const char* kAttachedGroup = "AttachedWindow";
inline constexpr const char* kTrayToolTip = "Vantrel";

}  // namespace vt
