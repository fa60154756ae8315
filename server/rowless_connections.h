// The rules for connections without a session row. A row comes only with a
// successful LOGIN, and until then a connection has proved nothing; left to
// itself it could hold a descriptor for ever. So a connection without a row
//   - is closed when it has sent no valid frame for more than the idle limit
//     (the idle sweep asks for those), a VERIFY now and then keeps it;
//   - is closed after kMaxInvalidInARow invalid frames in a row (a frame
//     whose rest missed the deadline counts as one);
//   - counts against a cap: when a new connection would pass it, the one
//     silent longest is closed first. Sessions never count and are never
//     closed to make room.
//
// Why three invalid frames: a frame sent whole by a sound client never fails
// on its own, but a frame split by the network before its 33rd byte makes a
// short first read and then a bad head, two failures for one frame; the
// third in a row is a client that does not speak the protocol. A valid frame
// ends the run.
//
// This keeps the book on those connections, most recently heard from last;
// it owns none of them and closes nothing itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

namespace vt {

class ClientConnection;

class RowlessConnections {
 public:
  static constexpr int kMaxInvalidInARow = 3;

  size_t size() const { return order_.size(); }
  bool Contains(const ClientConnection* client) const { return index_.contains(client); }

  // A connection without a row, heard from at `now` (accepted, or its row
  // went away while it stays open). Adding one already kept renews it.
  void Add(ClientConnection* client, int64_t now);
  // Closed, or logged in.
  void Remove(const ClientConnection* client);
  // A valid frame arrived: heard from at `now`, the run of invalid frames ends.
  void HeardFrom(ClientConnection* client, int64_t now);
  // An invalid frame arrived; true when it makes kMaxInvalidInARow in a row.
  bool CountInvalid(const ClientConnection* client);

  // The connection heard from longest ago, or null.
  ClientConnection* SilentLongest() const;
  // Every connection not heard from for more than `limit` seconds at `now`,
  // silent longest first. A time in the future never counts as silent.
  std::vector<ClientConnection*> SilentFor(int64_t now, int64_t limit) const;

 private:
  struct Entry {
    ClientConnection* client;
    int64_t heard;
    int invalid_in_a_row;
  };
  std::list<Entry> order_;  // heard from longest ago first
  std::unordered_map<const ClientConnection*, std::list<Entry>::iterator> index_;
};

}  // namespace vt
