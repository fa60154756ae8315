// The device stand-in: open an endpoint, send one control request, close.
// An endpoint is named relative to the device folder (VTSERVER_DEVICE_DIR,
// default /run/vtkey): "VTWINNT" is the key's driver; an interface class is
// the folder "{GUID}" whose entries, in name order, are its members.
//
// Failures carry the platform error numbers the backends expect.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vt {

using DeviceHandle = int64_t;
inline constexpr DeviceHandle kInvalidDeviceHandle = -1;

inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorSemTimeout = 121;  // the key did not answer in time
inline constexpr uint32_t kErrorNoMoreItems = 259;
inline constexpr uint32_t kErrorDeviceNotConnected = 1167;  // the key went away mid-request

class DeviceIo {
 public:
  virtual ~DeviceIo() = default;

  // Opens an endpoint ("VTWINNT", "{GUID}/key0"); kInvalidDeviceHandle when absent.
  virtual DeviceHandle Open(const std::string& endpoint) = 0;
  // One synchronous control request. On success `out` holds the answer and the
  // result is true; on failure *error holds the platform error number.
  // `in` and `out` may be the same bytes: the driver's requests pass one
  // buffer for both, and the answer overwrites the input.
  virtual bool Control(DeviceHandle handle, uint32_t code, std::span<const uint8_t> in,
                       std::span<uint8_t> out, uint32_t* error) = 0;
  // True when the handle was closed.
  virtual bool Close(DeviceHandle handle) = 0;
  // The members of an interface class, in name order, as endpoint names
  // ("{GUID}/key0", ...). False when the list cannot be made.
  virtual bool ListInterfaces(const std::string& class_guid, std::vector<std::string>* members) = 0;
};

}  // namespace vt
