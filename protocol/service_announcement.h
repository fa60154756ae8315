// How a server is announced on the local network (DNS-SD) and found by its
// clients: the service types of its two ports and the keys of the TXT
// record. The record says who the server is, never anything about its key
// or its sessions.
#pragma once

namespace vt {

inline constexpr char kClearServiceType[] = "_vtip._tcp";
inline constexpr char kTlsServiceType[] = "_vtips._tcp";

// TXT record keys: the server's version, its machine's host name, and the
// instance name it was started with (empty for the default instance).
inline constexpr char kTxtVersion[] = "version";
inline constexpr char kTxtHost[] = "host";
inline constexpr char kTxtInstance[] = "instance";

}  // namespace vt
