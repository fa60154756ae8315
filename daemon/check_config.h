// vtserverd --check-config: what the server would use and every problem
// found, on stdout, without starting anything.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "platform/device_io.h"
#include "platform/ip_address.h"
#include "platform/settings_store.h"

namespace vt {

// 0 when all is well, 1 when a problem was found. `device_dir` is empty for
// the emulated key; `key_where` says where the key is reached;
// `default_listen` is listened on when the settings give no ListenAddress
// (empty: every IPv4 address).
int CheckConfig(const SettingsStore& settings, const std::string& control_path,
                const std::string& device_dir, const std::string& key_where,
                std::unique_ptr<DeviceIo> io, std::span<const IpAddress> default_listen = {});

}  // namespace vt
