// A small stand-in for the platform's device-interface enumeration, shaped
// like the calls the USB backend makes on Windows: list the present devices
// of a class, pick an interface by member index, query the interface detail
// (first for its size, then into a caller-owned buffer). Keeping the steps
// separate keeps UsbOpen's failure paths the same as the original's.
//
// Ownership: borrows the DeviceIo; the list is a snapshot taken at creation
// and released with the object (the "destroy the list" step).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_io.h"

namespace vt {

// The detail record: a fixed header (its own size field) and the device path,
// zero-terminated, right behind it.
inline constexpr size_t kInterfaceDetailHeaderSize = 4;

class DeviceInfoSet {
 public:
  // The present interfaces of `class_guid`; nullopt when no list can be made.
  static std::optional<DeviceInfoSet> ForClass(DeviceIo& io, const std::string& class_guid);

  // The interface at `member_index`; false when there is none.
  bool EnumInterface(int member_index, size_t* interface_index) const;

  // With no buffer (size 0), fails with kErrorInsufficientBuffer and sets
  // *required_size. With a buffer whose size field holds
  // kInterfaceDetailHeaderSize and is large enough, fills in the path.
  // Otherwise fails with kErrorInvalidParameter or kErrorInsufficientBuffer.
  bool GetInterfaceDetail(size_t interface_index, uint8_t* detail, size_t detail_size,
                          size_t* required_size, uint32_t* error) const;

  // The device path held by a filled-in detail record.
  static std::string DetailPath(const uint8_t* detail, size_t detail_size);

 private:
  explicit DeviceInfoSet(std::vector<std::string> members) : members_(std::move(members)) {}
  std::vector<std::string> members_;
};

}  // namespace vt
