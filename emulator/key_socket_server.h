// The emulated key's endpoints: serves DIR/VTWINNT (the driver path) and
// DIR/{GUID}/key0 (the USB path) as UNIX stream sockets, speaking the device
// stand-in's wire format (platform/device_io_wire.h) on a thread of its own.
//
// Stop() makes the endpoints disappear and Start() brings them back, which is
// how tests detach and attach the key; the key's state lives in EmulatedKey
// and survives both. Folders it creates are 0700 and sockets 0600: only the
// key's owner (and root) may talk to it.
//
// Ownership: shares the key; owns its sockets and its thread. Start and Stop
// are for one controlling thread; the key may be used from any thread.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "emulator/emulated_key.h"

namespace vt {

class KeySocketServer {
 public:
  KeySocketServer(std::shared_ptr<EmulatedKey> key, std::string device_dir);
  ~KeySocketServer();
  KeySocketServer(const KeySocketServer&) = delete;
  KeySocketServer& operator=(const KeySocketServer&) = delete;

  // Creates DIR and DIR/{GUID}/ when missing and listens on both endpoints;
  // once it returns true, both accept connections. A stale socket left by a
  // key that died is replaced; a live one, or a file that is not a socket,
  // fails the start.
  bool Start(std::string* error);
  // Closes every connection, stops the thread and removes the endpoints (and
  // the class folder when this server created it). Safe to call twice.
  void Stop();
  bool running() const { return thread_.joinable(); }

  std::string DriverPath() const;
  std::string UsbPath() const;

 private:
  struct Loop;
  bool Listen(const std::string& path, int* fd, std::string* error);

  std::shared_ptr<EmulatedKey> key_;
  std::string device_dir_;
  bool created_class_folder_ = false;
  int driver_listener_ = -1;
  int usb_listener_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::thread thread_;
};

}  // namespace vt
