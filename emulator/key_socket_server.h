// The emulated key's endpoints: serves DIR/VTWINNT (the driver path) and
// DIR/{GUID}/key0 (the USB path) as UNIX stream sockets, speaking the device
// stand-in's wire format (platform/device_io_wire.h) on a thread of its own.
//
// Stop() makes the endpoints disappear and Start() brings them back, which is
// how tests detach and attach the key; the key's state lives in EmulatedKey
// and survives both.
//
// Who may talk to the key: folders it creates are 0750 and the sockets 0600,
// so only the key's owner (and root) can connect. EndpointAccess opens that
// to one group: the folders and sockets are given to the group, the folders
// stay 0750 (the group may enter, never add or rename) and the sockets get
// the mode asked for, at most 0660. A folder that already exists must belong
// to the key's user, give nothing beyond 0750 and pass the server's own
// checks (platform/key_folder_check.h), or the start fails.
//
// Ownership: shares the key; owns its sockets and its thread. Start and Stop
// are for one controlling thread; the key may be used from any thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "emulator/emulated_key.h"

namespace vt {

struct EndpointAccess {
  static constexpr mode_t kWidestMode = 0660;
  std::optional<gid_t> group;  // unset: the folders and sockets keep the key's group
  mode_t mode = 0600;          // the sockets' mode, within kWidestMode
};

class KeySocketServer {
 public:
  KeySocketServer(std::shared_ptr<EmulatedKey> key, std::string device_dir,
                  EndpointAccess access = {});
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
  // Creates `folder` or checks the one there, then gives it to the group.
  // *created tells whether this call made it.
  bool PrepareFolder(const std::string& folder, bool* created, std::string* error) const;

  std::shared_ptr<EmulatedKey> key_;
  std::string device_dir_;
  EndpointAccess access_;
  bool created_class_folder_ = false;
  int driver_listener_ = -1;
  int usb_listener_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::thread thread_;
};

}  // namespace vt
