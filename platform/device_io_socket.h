// The device stand-in over endpoint sockets: DIR/VTWINNT is the key's driver,
// DIR/{GUID}/ holds the members of an interface class, each a UNIX stream
// socket served by the key (see device_io_wire.h for the bytes). An endpoint
// that is absent, or that nobody serves, is a key that is not attached.
//
// A key that does not answer within the answer timeout fails that request
// with kErrorSemTimeout, so a hung key cannot hang the server for good. The
// connection is then unusable (a late answer must not be taken for the next
// request's) and every further request on the handle fails until it is closed.
//
// Every new connection is made only after the device folder, the endpoint
// and then the process that serves it pass their checks
// (platform/key_folder_check.h); an endpoint that fails is refused like an
// absent key, and the reason goes to the warning sink once (again only
// after a success in between), not once per request.
//
// The backends open a handle for every transaction. A closed handle's
// connection is kept (one per endpoint) and the next open of that endpoint
// takes it when the endpoint is still the file it was made to (device,
// inode, owner and mode, one lstat) and nothing (no byte, no hang-up) has
// come on it meanwhile; otherwise it is closed, and a new one is made after
// the full checks. Its peer was checked when it was made and stays the same
// process, so only a new connection needs the walk along the folders; a
// replaced endpoint, or a folder replaced above it, is another file and
// makes one. Connecting anew each time would cost the key a wake-up to
// accept and another for the hang-up, for every transaction. A connection
// whose request failed on the wire is never kept.
//
// Ownership: owns the sockets of the handles it gave out; the destructor
// closes any still open. Not thread-safe: one caller thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/device_io.h"
#include "platform/key_folder_check.h"

namespace vt {

class SocketDeviceIo final : public DeviceIo {
 public:
  static constexpr std::chrono::milliseconds kDefaultAnswerTimeout{5000};
  // One line per refusal; by default the lines go to stderr.
  using WarningSink = std::function<void(const std::string&)>;

  explicit SocketDeviceIo(std::string device_dir,
                          std::chrono::milliseconds answer_timeout = kDefaultAnswerTimeout,
                          WarningSink warn = {});
  ~SocketDeviceIo() override;
  SocketDeviceIo(const SocketDeviceIo&) = delete;
  SocketDeviceIo& operator=(const SocketDeviceIo&) = delete;

  // VTSERVER_DEVICE_DIR when set and not empty, else /run/vtkey.
  static std::string DefaultDeviceDir();

  DeviceHandle Open(const std::string& endpoint) override;
  bool Control(DeviceHandle handle, uint32_t code, std::span<const uint8_t> in,
               std::span<uint8_t> out, uint32_t* error) override;
  bool Close(DeviceHandle handle) override;
  // The class folder's sockets, in byte order of their names; an absent
  // folder is an empty class. False when the folder exists but cannot be read.
  bool ListInterfaces(const std::string& class_guid, std::vector<std::string>* members) override;

  const std::string& device_dir() const { return device_dir_; }

 private:
  struct Connection {
    int fd = -1;
    bool broken = false;
    std::string endpoint;
    EndpointFile file;  // the endpoint as it was checked when connecting
  };
  uint32_t Exchange(Connection& connection, uint32_t code, std::span<const uint8_t> in,
                    std::span<uint8_t> out);
  // A connection to DIR/endpoint (fd -1 when none may be had): the one kept
  // for the endpoint when it is still quiet and the endpoint unchanged, else
  // a new one once every check passes.
  Connection ConnectChecked(const std::string& endpoint);
  // Empty when the device folder and, for "{GUID}/..." endpoints, the class
  // folder may be trusted; sets *owner to the device folder's owner.
  std::string CheckFolders(const std::string& endpoint, bool* exists, uid_t* owner) const;
  void Refuse(const std::string& why);

  std::string device_dir_;
  std::chrono::milliseconds answer_timeout_;
  DeviceHandle next_handle_ = 1;
  std::map<DeviceHandle, Connection> open_;
  std::map<std::string, Connection> idle_;  // by endpoint: left by closed handles
  WarningSink warn_;
  std::string last_refusal_;
};

}  // namespace vt
