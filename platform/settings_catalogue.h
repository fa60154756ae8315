// Every value of the machine-wide settings file, one row each: its name, its
// default, what it may hold and which programs read it. The readers (the
// session server, the login guard, the desktop window, the control socket's
// path), the settings check and the documentation tests all go through these
// rows, so a name or a default is written here and nowhere else.
//
// A new setting is one row below and one entry in kSettingsCatalogue; the
// settings check then knows it, and the documentation test asks for it in
// the manual page, the example file and the README.
//
// The rows live in platform/ because every room reads settings and platform/
// is the one room they all may include. What a text value means (a network,
// a path) belongs to the room that reads it; a row only names its kind, and
// the settings check, which sees every room, asks that room whether a value
// can be used.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/settings_store.h"

namespace vt {

enum class SettingKind : uint8_t {
  kNumber,         // a 32-bit number within [min, max]
  kPath,           // text: an absolute path of a UNIX socket
  kNetworks,       // text: a list of networks, separated by commas or blanks
  kFile,           // text: the path of a file its reader opens at each start
  kListenAddress,  // text: ADDRESS:PORT, an IPv4 address or an IPv6 one in brackets
  kAddresses,      // text: IPv4 addresses and IPv6 ones in brackets, separated by commas or blanks
};

// Which programs read a setting: the session server runs inside both the
// headless server and the desktop program, so its settings are read by both.
enum class SettingReaders : uint8_t {
  kServer = 1,   // vtserverd
  kDesktop = 2,  // vtserver
  kBoth = 3,
};

struct SettingRow {
  std::string_view name;
  SettingKind kind = SettingKind::kNumber;
  SettingReaders readers = SettingReaders::kBoth;
  uint32_t default_number = 0;  // kNumber
  uint32_t min = 0;             // kNumber: a value outside [min, max] is not used
  uint32_t max = std::numeric_limits<uint32_t>::max();
  // Text kinds: the default value. Numbers: empty, or the rule that gives the
  // default when it follows the machine (default_number then stands for it).
  std::string_view default_text = {};
  // A session server's reload applies it at once (its own value, the login
  // guard's and AllowFrom). The reload test (tests/server/
  // reload_settings_test.cc) checks each such row and fails without a check.
  bool reload = false;

  // The default as texts and documents show it: the number, the rule, the
  // text, or "empty".
  std::string ShownDefault() const;
};

namespace setting {

inline constexpr uint32_t kAny = std::numeric_limits<uint32_t>::max();

// The port listened on; only its low 16 bits count. Written by the desktop
// program's Server Port command.
inline constexpr SettingRow kPort{.name = "Port", .default_number = 4954, .reload = true};
// The addresses the clear port and the TLS port listen on; empty or absent:
// the server's default (every IPv4 address, loopback alone for a
// demonstration key). Read at each start and reload.
inline constexpr SettingRow kListenAddress{.name = "ListenAddress",
                                           .kind = SettingKind::kAddresses,
                                           .default_text = "0.0.0.0",
                                           .reload = true};
// Connections without a session that may be open at once; 0 leaves it to the rule.
inline constexpr SettingRow kMaxConnectionsWithoutSession{
    .name = "MaxConnectionsWithoutSession",
    .default_number = 0,
    .default_text = "a quarter of the descriptor limit",
    .reload = true};
// The same from one address; 0 leaves it to the rule.
inline constexpr SettingRow kMaxConnectionsWithoutSessionPerSource{
    .name = "MaxConnectionsWithoutSessionPerSource",
    .default_number = 0,
    .default_text = "a sixteenth of MaxConnectionsWithoutSession",
    .reload = true};
// Read by vtserverctl too, to find the socket the servers open.
inline constexpr SettingRow kControlSocket{
    .name = "ControlSocket", .kind = SettingKind::kPath, .default_text = "/run/vtserver/control"};

// The login guard; see LoginGuardSettings for what each one does.
inline constexpr SettingRow kGuardRefusals{
    .name = "GuardRefusals", .default_number = 5, .reload = true};
inline constexpr SettingRow kGuardWindow{
    .name = "GuardWindow", .default_number = 60, .min = 1, .reload = true};
inline constexpr SettingRow kGuardPenalty{
    .name = "GuardPenalty", .default_number = 5, .min = 1, .reload = true};
inline constexpr SettingRow kGuardMaxPenalty{
    .name = "GuardMaxPenalty", .default_number = 3600, .min = 1, .reload = true};
inline constexpr SettingRow kGuardForget{
    .name = "GuardForget", .default_number = 86400, .reload = true};
inline constexpr SettingRow kGuardPrefix{
    .name = "GuardPrefix", .default_number = 32, .max = 32, .reload = true};
inline constexpr SettingRow kGuardPrefix6{
    .name = "GuardPrefix6", .default_number = 64, .max = 128, .reload = true};
inline constexpr SettingRow kGuardAddresses{
    .name = "GuardAddresses", .default_number = 65536, .min = 1, .max = 1u << 20, .reload = true};
inline constexpr SettingRow kGuardDailyRefusals{
    .name = "GuardDailyRefusals", .default_number = 100, .reload = true};
inline constexpr SettingRow kGuardSharedBurst{
    .name = "GuardSharedBurst", .default_number = 600, .max = 1u << 20, .reload = true};
inline constexpr SettingRow kGuardSharedRefill{
    .name = "GuardSharedRefill", .default_number = 60, .max = 1u << 20, .reload = true};
inline constexpr SettingRow kGuardDelay{
    .name = "GuardDelay", .default_number = 1000, .max = 60000, .reload = true};
inline constexpr SettingRow kGuardLoopbackOneSource{
    .name = "GuardLoopbackOneSource", .default_number = 1, .max = 1, .reload = true};
inline constexpr SettingRow kGuardNetworkShare{
    .name = "GuardNetworkShare", .default_number = 16, .max = 1024, .reload = true};
inline constexpr SettingRow kGuardNetworkPrefix{
    .name = "GuardNetworkPrefix", .default_number = 24, .max = 32, .reload = true};
inline constexpr SettingRow kGuardNetworkPrefix6{
    .name = "GuardNetworkPrefix6", .default_number = 48, .max = 128, .reload = true};
inline constexpr SettingRow kGuardNetworks{
    .name = "GuardNetworks", .default_number = 4096, .min = 1, .max = 1u << 20, .reload = true};
inline constexpr SettingRow kGuardTableFull{
    .name = "GuardTableFull", .default_number = 0, .max = 1, .reload = true};
inline constexpr SettingRow kGuardExempt{
    .name = "GuardExempt", .kind = SettingKind::kNetworks, .reload = true};
inline constexpr SettingRow kAllowFrom{
    .name = "AllowFrom", .kind = SettingKind::kNetworks, .reload = true};
// Where the read-only HTTP view listens, read at program start; empty: nowhere.
inline constexpr SettingRow kHttpListen{.name = "HttpListen", .kind = SettingKind::kListenAddress};
// The HTTP view over TLS (both PEM files, or neither: plain HTTP) and behind
// Basic authentication (a file of name:bcrypt-hash lines; empty: open to
// whoever reaches it). Read at start and again at each reload.
inline constexpr SettingRow kHttpCertificate{.name = "HttpCertificate", .kind = SettingKind::kFile};
inline constexpr SettingRow kHttpPrivateKey{.name = "HttpPrivateKey", .kind = SettingKind::kFile};
inline constexpr SettingRow kHttpUsers{.name = "HttpUsers", .kind = SettingKind::kFile};
// 1: vtserverd announces its ports on the local network (DNS-SD, through
// avahi-daemon) for clients to find; read at each start and reload.
inline constexpr SettingRow kAnnounce{
    .name = "Announce", .readers = SettingReaders::kServer, .default_number = 0, .max = 1};
// Milliseconds one exchange with the key may take before the requests queued
// behind it are answered as the key not answering; far above any healthy
// exchange, far below the answer timeout.
inline constexpr SettingRow kKeySuspicionLimit{
    .name = "KeySuspicionLimit", .default_number = 1000, .min = 100, .max = 60000};

// The TLS port beside the clear one: 0 is none. The files are PEM; their
// reader says at each start why one cannot be used, and the port then stays
// closed. With TlsClientCa set every TLS client needs a certificate chaining
// to it; TlsOnly=1 leaves the clear port to the GuardExempt networks.
inline constexpr SettingRow kTlsPort{.name = "TlsPort", .default_number = 0, .max = 65535};
inline constexpr SettingRow kTlsCertificate{.name = "TlsCertificate", .kind = SettingKind::kFile};
inline constexpr SettingRow kTlsPrivateKey{.name = "TlsPrivateKey", .kind = SettingKind::kFile};
inline constexpr SettingRow kTlsClientCa{.name = "TlsClientCa", .kind = SettingKind::kFile};
// Narrow what TlsClientCa lets in (both need it): a revocation list checked
// at each handshake, and a file of the SHA-256 fingerprints of the client
// certificates allowed in.
inline constexpr SettingRow kTlsClientCrl{.name = "TlsClientCrl", .kind = SettingKind::kFile};
inline constexpr SettingRow kTlsClientAllow{.name = "TlsClientAllow", .kind = SettingKind::kFile};
inline constexpr SettingRow kTlsOnly{.name = "TlsOnly", .default_number = 0, .max = 1};

// The desktop program's session list columns and window placement.
inline constexpr SettingRow kColWidth0{
    .name = "ColWidth0", .readers = SettingReaders::kDesktop, .default_number = 150};
inline constexpr SettingRow kColWidth1{
    .name = "ColWidth1", .readers = SettingReaders::kDesktop, .default_number = 150};
inline constexpr SettingRow kColWidth2{
    .name = "ColWidth2", .readers = SettingReaders::kDesktop, .default_number = 150};
inline constexpr SettingRow kColWidth3{
    .name = "ColWidth3", .readers = SettingReaders::kDesktop, .default_number = 50};
inline constexpr SettingRow kWndSizeX{
    .name = "WndSizeX", .readers = SettingReaders::kDesktop, .default_number = 400};
inline constexpr SettingRow kWndSizeY{
    .name = "WndSizeY", .readers = SettingReaders::kDesktop, .default_number = 300};
inline constexpr SettingRow kWndPosX{
    .name = "WndPosX", .readers = SettingReaders::kDesktop, .default_number = 0};
inline constexpr SettingRow kWndPosY{
    .name = "WndPosY", .readers = SettingReaders::kDesktop, .default_number = 0};

}  // namespace setting

// Every row, in the order the documents list them.
inline constexpr const SettingRow* kSettingsCatalogue[] = {
    &setting::kPort,
    &setting::kListenAddress,
    &setting::kControlSocket,
    &setting::kMaxConnectionsWithoutSession,
    &setting::kMaxConnectionsWithoutSessionPerSource,
    &setting::kAllowFrom,
    &setting::kGuardRefusals,
    &setting::kGuardWindow,
    &setting::kGuardPenalty,
    &setting::kGuardMaxPenalty,
    &setting::kGuardForget,
    &setting::kGuardPrefix,
    &setting::kGuardPrefix6,
    &setting::kGuardAddresses,
    &setting::kGuardDailyRefusals,
    &setting::kGuardSharedBurst,
    &setting::kGuardSharedRefill,
    &setting::kGuardNetworkShare,
    &setting::kGuardNetworkPrefix,
    &setting::kGuardNetworkPrefix6,
    &setting::kGuardNetworks,
    &setting::kGuardTableFull,
    &setting::kGuardLoopbackOneSource,
    &setting::kGuardDelay,
    &setting::kGuardExempt,
    &setting::kTlsPort,
    &setting::kTlsCertificate,
    &setting::kTlsPrivateKey,
    &setting::kTlsClientCa,
    &setting::kTlsClientCrl,
    &setting::kTlsClientAllow,
    &setting::kTlsOnly,
    &setting::kHttpListen,
    &setting::kHttpCertificate,
    &setting::kHttpPrivateKey,
    &setting::kHttpUsers,
    &setting::kAnnounce,
    &setting::kKeySuspicionLimit,
    &setting::kColWidth0,
    &setting::kColWidth1,
    &setting::kColWidth2,
    &setting::kColWidth3,
    &setting::kWndSizeX,
    &setting::kWndSizeY,
    &setting::kWndPosX,
    &setting::kWndPosY,
};

// The row of `name` (matched as the store matches names), or null.
const SettingRow* FindSetting(std::string_view name);

// Why `value` cannot be this number row's value, empty when it can.
std::string NumberProblem(const SettingRow& row, std::string_view value);

// The file's value of a number row when it is usable, else nothing.
std::optional<uint32_t> ReadUsableNumber(const SettingsStore& store, const SettingRow& row);

// The file's value of a number row when it is usable, else its default.
uint32_t ReadNumberSetting(const SettingsStore& store, const SettingRow& row);

}  // namespace vt
