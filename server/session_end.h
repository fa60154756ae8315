// How a session or connection ends, as the closer knows it: the end the
// operator's counters count (vtserverctl status and metrics) and a text that
// goes to the log only and is never read back.
#pragma once

#include <array>
#include <cstddef>

namespace vt {

enum class SessionEnd { kClient, kInvalidFrame, kIdle, kReplaced, kLogout, kDisconnect, kStop };
inline constexpr std::array<const char*, 7> kSessionEndNames = {
    "client", "invalid_frame", "idle", "replaced", "logout", "disconnect", "stop"};
inline const char* SessionEndName(SessionEnd end) {
  return kSessionEndNames[static_cast<size_t>(end)];
}

struct CloseReason {
  SessionEnd end;
  const char* why;  // for the log; static or outliving the close
};

// The closes whose words never vary.
inline constexpr CloseReason kCloseIdle{SessionEnd::kIdle, "idle"};
inline constexpr CloseReason kCloseReplaced{SessionEnd::kReplaced, "replaced"};
inline constexpr CloseReason kCloseLogout{SessionEnd::kLogout, "logout"};
inline constexpr CloseReason kCloseByOperator{SessionEnd::kDisconnect,
                                              "disconnected by the operator"};
inline constexpr CloseReason kCloseServerStopped{SessionEnd::kStop, "server stopped"};
inline constexpr CloseReason kCloseSendFailed{SessionEnd::kClient, "answer could not be sent"};

}  // namespace vt
