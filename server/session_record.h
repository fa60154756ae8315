// The record attached to each row of the session table, created by a
// successful LOGIN of either command family. Owned by its row.
#pragma once

#include <array>
#include <cstdint>

namespace vt {

class ClientConnection;

struct SessionRecord {
  uint16_t access_code = 0;
  std::array<uint8_t, 8> access_id{};  // zero-filled form
  ClientConnection* client = nullptr;   // not owned: the server owns every connection
  int64_t last_request_time = 0;        // seconds since the epoch
};

}  // namespace vt
