#include "operator/degraded_reasons.h"

#include "platform/utc_text.h"
#include "server/session_server.h"

namespace vt {

std::vector<std::string> DegradedReasons(const SessionServer& server) {
  std::vector<std::string> reasons;
  // Set (TlsPort) yet not open: a file that does not load, or a port taken.
  if (!server.tls_error().empty()) reasons.push_back("TLS port not open: " + server.tls_error());
  if (server.tls_crl_past()) {
    reasons.push_back("TlsClientCrl is past its next update (" +
                      UtcText(*server.tls_crl_next_update()) +
                      "): the TLS port refuses every client certificate");
  }
  return reasons;
}

}  // namespace vt
