// The settings of the TLS port, read at each start of the server. The port
// is off unless TlsPort is set; the files are PEM.
#pragma once

namespace vt {

inline constexpr char kTlsPortSetting[] = "TlsPort";                // 0 or absent: no TLS port
inline constexpr char kTlsCertificateSetting[] = "TlsCertificate";  // path of the chain
inline constexpr char kTlsPrivateKeySetting[] = "TlsPrivateKey";    // path; owner-readable only
inline constexpr char kTlsClientCaSetting[] = "TlsClientCa";  // path; set: certificates required
// 1: the clear port serves only GuardExempt networks; everyone else comes over TLS.
inline constexpr char kTlsOnlySetting[] = "TlsOnly";

}  // namespace vt
