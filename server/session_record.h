// The record attached to each row of the session table, created by a
// successful LOGIN of either command family. Owned by its row.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vt {

class ClientConnection;

struct SessionRecord {
  uint16_t access_code = 0;
  std::array<uint8_t, 8> access_id{};  // zero-filled form
  ClientConnection* client = nullptr;  // not owned: the server owns every connection
  int64_t last_request_time = 0;       // seconds since the epoch
  // Given by the server when the record is attached: the id never repeats
  // while the server runs (the row index shifts as rows close).
  uint64_t id = 0;
  int64_t connected_since = 0;  // seconds since the epoch
  // Taken from the connection when the record is attached.
  bool tls = false;
  std::string tls_subject;  // the verified client certificate's subject; empty: none
};

}  // namespace vt
