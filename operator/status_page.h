// The status page served at /: one self-contained HTML document (its style
// and script inline, no fonts or scripts from elsewhere) that reads
// /api/status and /api/sessions every 2 s and shows them. Every text that
// came from the network (client names, addresses) is set as text, never as
// markup.
#pragma once

#include <string>

namespace vt {

const std::string& StatusPage();

}  // namespace vt
