// The operator's read-only view over HTTP: /metrics (Prometheus text),
// /api/status and /api/sessions (the control channel's JSON) and / (the
// status page). libmicrohttpd speaks HTTP; this class owns the socket, one
// thread that runs it, and the limits.
//
// The thread never touches the server. The loop publishes a snapshot (the
// three texts, made on the loop) with Publish(); requests are answered from
// the latest one. The loop never waits for the thread: publishing swaps a
// pointer under a mutex that is held for nothing else.
//
// Limits, for a port that may be reachable by more than its operator: at
// most 32 connections (more are closed as soon as they are accepted), a request's head and URL
// bounded (an answer of 431 or 414), a request that has not been read and
// answered within 10 s of its start cut off, and any method but GET and HEAD
// answered 405. Nothing but the four paths is served (404): no files.
//
// Ownership: owns the listening socket, the thread and every HTTP
// connection; Close() (or the destructor) stops the thread and closes them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct MHD_Daemon;

namespace vt {

struct HttpSnapshot {
  std::string metrics;   // text exposition format
  std::string status;    // JSON
  std::string sessions;  // JSON
};

struct HttpLimits {
  unsigned max_connections = 32;
  // Memory for one connection's request head; a bigger head is refused.
  size_t connection_memory = 32 * 1024;
  size_t max_url = 2048;
  std::chrono::seconds request_deadline{10};
};

class HttpListener {
 public:
  explicit HttpListener(HttpLimits limits = {});
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // Listens at `address` (see http_address.h) and starts serving. False with
  // *why set when the text is wrong or the address cannot be bound.
  bool Open(const std::string& address, std::string* why);
  void Close();
  bool is_open() const { return daemon_ != nullptr; }
  const std::string& address() const { return address_; }
  // The port bound (differs from the one asked for when that was 0).
  uint16_t bound_port() const { return bound_port_; }

  // Any thread; requests that arrive later see it.
  void Publish(std::shared_ptr<const HttpSnapshot> snapshot);

 private:
  struct Connections;
  friend struct HttpCallbacks;
  void Run();
  // Takes every waiting connection: handed to the library, or closed when
  // max_connections are open.
  void Accept();
  std::shared_ptr<const HttpSnapshot> Latest();

  HttpLimits limits_;
  std::string address_;
  uint16_t bound_port_ = 0;
  MHD_Daemon* daemon_ = nullptr;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::unique_ptr<Connections> connections_;
  std::thread thread_;
  std::mutex snapshot_mutex_;
  std::shared_ptr<const HttpSnapshot> snapshot_;
};

}  // namespace vt
