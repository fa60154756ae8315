// The operator's control channel: a UNIX stream socket on which each request
// is one JSON object on one line and each answer is one JSON object on one
// line. The channel is only the transport; what a request does is the
// handler's (see control_service.h).
//
// The rules are those for network clients: nothing blocks, every buffer is
// bounded, and a client that stalls is cut off after a deadline. A client
// that stops reading its answers is read no further (its requests wait in the
// kernel), so it costs one answer's memory at most and never delays the loop.
//
// Who may connect is decided by the socket file's mode, 0660: root, the
// server's own user and the file's group (the operators' group when the
// server may give the file to it, else its own). What each may ask is the
// handler's to decide from the peer's credentials (control_peer.h).
//
// The socket file is never taken from a server that still answers on it,
// and its folder must be one nobody else can swap it in (the device
// folder's rule, platform/key_folder_check.h).
//
// Ownership: owns the listening socket and every control client; Close() (or
// the destructor) removes the socket file if it is still ours.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "operator/control_peer.h"
#include "platform/event_loop.h"

namespace vt {

struct ControlLimits {
  size_t max_clients = 16;
  size_t max_request = 4096;  // bytes in one request line
  // Time a client has to finish a request line or to take its answer.
  std::chrono::milliseconds deadline{5000};
  // A client that neither asks nor has anything pending is closed after this.
  std::chrono::milliseconds idle{60000};
};

class ControlChannel {
 public:
  // Answers one request (an object) from `peer`; the answer is sent as one
  // line. The handler may throw nlohmann::ordered_json::exception for a
  // request whose fields have the wrong type; that becomes an error answer.
  using Handler = std::function<nlohmann::ordered_json(const nlohmann::ordered_json& request,
                                                       const ControlPeer& peer)>;

  ControlChannel(EventLoop& loop, Handler handler, ControlLimits limits = {});
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  // Listens at `path` with mode 0660. A socket left there by a run that has
  // ended (nothing answers on it) is replaced; a socket something answers
  // on is left alone (EADDRINUSE), and so is any other file (EEXIST).
  // Missing folders are created (0755); the socket's folder must pass the
  // device folder's trust rule (EPERM, with why in open_refusal()).
  // 0, or an errno value.
  int Open(const std::string& path);
  // Opens the socket at path() again when its file is no longer ours
  // (removed or replaced since) or the last Open failed: 0 when it is in
  // place, else as Open.
  int Reopen();
  void Close();
  const std::string& open_refusal() const { return open_refusal_; }
  bool is_open() const { return listen_fd_ >= 0; }
  // Open, and the file at path() is still the socket it listens on.
  bool in_place() const;
  const std::string& path() const { return path_; }
  size_t ClientCount() const { return clients_.size(); }

 private:
  struct Client;
  void Accept();
  void OnEvent(Client& client, uint32_t events);
  // False when the client was dropped.
  bool ReadRequests(Client& client);
  // The answer line for one request line.
  std::string Answer(const std::string& line, const ControlPeer& peer) const;
  // Sends what is pending, then answers the next complete request, until the
  // socket is full or no request is complete.
  void Pump(Client& client);
  void Rearm(Client& client);
  void Drop(Client& client);
  // Makes room for a new client by closing the one idle longest; false when
  // every client is in the middle of a request.
  bool CloseIdleLongest();
  // Stops listening and removes the socket file if it is still ours; the
  // clients stay.
  void CloseListener();

  EventLoop& loop_;
  Handler handler_;
  ControlLimits limits_;
  std::string path_;
  std::string open_refusal_;
  int listen_fd_ = -1;
  dev_t socket_device_ = 0;
  ino_t socket_inode_ = 0;
  std::unordered_map<Client*, std::unique_ptr<Client>> clients_;
  std::vector<std::unique_ptr<Client>> dropped_;  // freed after the current event
};

// The answer line (newline included) for one request line (without its
// newline): what the channel sends, without a socket; the fuzzer calls it.
std::string ControlAnswerLine(const std::string& line, size_t max_request,
                              const ControlChannel::Handler& handler, const ControlPeer& peer);

// The answer for a request that could not be served: {"ok":false,"error":...}.
nlohmann::ordered_json ControlError(const std::string& why);

}  // namespace vt
