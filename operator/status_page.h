// The status page served at /: one self-contained HTML document (its style
// and script inline, no fonts or scripts from elsewhere) that reads
// /api/status and /api/sessions every 2 s and shows them (the chart's ten
// minutes come from the server's own history). Every text that
// came from the network (client names, addresses) is set as text, never as
// markup, and its invisible characters (direction controls such as U+202E,
// zero-width ones) are shown as \u{...} escapes (see visible_text.h).
#pragma once

#include <string>

namespace vt {

const std::string& StatusPage();

}  // namespace vt
