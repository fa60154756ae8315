#include "device/device_info_set.h"

#include <cstring>

#include "platform/byte_order.h"

namespace vt {

std::optional<DeviceInfoSet> DeviceInfoSet::ForClass(DeviceIo& io, const std::string& class_guid) {
  std::vector<std::string> members;
  if (!io.ListInterfaces(class_guid, &members)) return std::nullopt;
  return DeviceInfoSet(std::move(members));
}

bool DeviceInfoSet::EnumInterface(int member_index, size_t* interface_index) const {
  if (member_index < 0 || static_cast<size_t>(member_index) >= members_.size()) return false;
  *interface_index = static_cast<size_t>(member_index);
  return true;
}

bool DeviceInfoSet::GetInterfaceDetail(size_t interface_index, uint8_t* detail, size_t detail_size,
                                       size_t* required_size, uint32_t* error) const {
  if (interface_index >= members_.size()) {
    *error = kErrorNoMoreItems;
    return false;
  }
  const std::string& path = members_[interface_index];
  const size_t needed = kInterfaceDetailHeaderSize + path.size() + 1;
  if (required_size != nullptr) *required_size = needed;
  if (detail == nullptr || detail_size == 0) {
    *error = kErrorInsufficientBuffer;
    return false;
  }
  if (detail_size < kInterfaceDetailHeaderSize || LoadLe32(detail) != kInterfaceDetailHeaderSize) {
    *error = kErrorInvalidParameter;
    return false;
  }
  if (detail_size < needed) {
    *error = kErrorInsufficientBuffer;
    return false;
  }
  std::memcpy(detail + kInterfaceDetailHeaderSize, path.c_str(), path.size() + 1);
  return true;
}

std::string DeviceInfoSet::DetailPath(const uint8_t* detail, size_t detail_size) {
  if (detail_size <= kInterfaceDetailHeaderSize) return {};
  const char* path = reinterpret_cast<const char*>(detail + kInterfaceDetailHeaderSize);
  return std::string(path, strnlen(path, detail_size - kInterfaceDetailHeaderSize));
}

}  // namespace vt
