// Reads the HTTP view's TLS files and users file named in the settings
// (HttpCertificate, HttpPrivateKey, HttpUsers) into one HttpSecurity, at
// start and at each reload. A private key or users file that others may
// read is refused, as the TLS port's key is.
#pragma once

#include <optional>
#include <string>

#include "operator/http_listener.h"
#include "platform/settings_store.h"

namespace vt {

// Nothing, with *why set, when a named file cannot be used or only one of
// the certificate and key is named.
std::optional<HttpSecurity> ReadHttpSecurity(const SettingsStore& settings, std::string* why);

}  // namespace vt
