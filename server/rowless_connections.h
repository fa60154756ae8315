// The rules for connections without a session row. A row comes only with a
// successful LOGIN, and until then a connection has proved nothing; left to
// itself it could hold a descriptor for ever. So a connection without a row
//   - is closed when it has sent no accepted frame for more than the idle
//     limit (the idle sweep asks for those): a VERIFY the key accepts keeps
//     it, a refused one does not, or guessing slowly would hold it for ever;
//   - is closed after kMaxInvalidInARow invalid frames in a row (a frame
//     whose rest missed the deadline counts as one);
//   - counts against a cap: when a new connection would pass it, the one
//     silent longest is closed first. Sessions never count and are never
//     closed to make room;
//   - counts against a cap per source (its address; a block for wider
//     sources) while it is silent: a source may hold only so many
//     connections that have sent nothing for more than a second, and when
//     a new connection comes from a source past that, its longest silent
//     ones are closed. A young connection counts only against the cap of
//     all, so that a storm of clients that speak at once (a NAT after the
//     server restarts) is served, and a host that holds silent connections
//     cannot keep its NAT neighbours out.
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
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "guard/guard_source.h"

namespace vt {

class ClientConnection;

class RowlessConnections {
 public:
  static constexpr int kMaxInvalidInARow = 3;
  // Silent: not heard from for two ticks of the seconds clock, so more
  // than a second whatever the fraction when it was last heard from.
  static constexpr int64_t kSilentSeconds = 2;

  size_t size() const { return order_.size(); }

  // Whether every loopback address is one source, as the login guard counts
  // them (GuardLoopbackOneSource); set at each start and reload.
  void set_loopback_one_source(bool one) { loopback_one_source_ = one; }
  // The source a connection from `address` is counted under.
  std::optional<GuardSource> SourceOf(const IpAddress& address) const {
    return PeerSource(address, loopback_one_source_);
  }
  bool Contains(const ClientConnection* client) const { return index_.contains(client); }

  // A connection without a row, heard from at `now` (accepted, or its row
  // went away while it stays open), from `source` when it has one the
  // limits can count. Adding one already kept renews it.
  void Add(ClientConnection* client, std::optional<GuardSource> source, int64_t now);
  // Closed, or logged in.
  void Remove(const ClientConnection* client);
  // Connections kept from `source`.
  size_t CountFrom(const GuardSource& source) const;
  // The silent connections from `source` past the first `cap` of them at
  // `now`, silent longest first: those to close. Connections waiting on the
  // key are not silent.
  std::vector<ClientConnection*> SilentBeyond(const GuardSource& source, int64_t now,
                                              size_t cap) const;
  // A valid frame arrived: the run of invalid frames ends.
  void EndInvalidRun(const ClientConnection* client);
  // An accepted frame arrived: heard from at `now`.
  void HeardFrom(ClientConnection* client, int64_t now);
  // An invalid frame arrived; true when it makes kMaxInvalidInARow in a row.
  bool CountInvalid(const ClientConnection* client);
  // Its request waits on the key: meanwhile it is neither closed to make room
  // nor silent, and still counts against its source. Resume takes it back
  // with the time it was last heard from and its run of invalid frames.
  void Hold(const ClientConnection* client);
  void Resume(const ClientConnection* client);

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
    std::optional<GuardSource> source;
    uint64_t serial = 0;  // order of arrival, among those heard in one second
    bool held = false;
  };
  // A source's connections not waiting on the key, heard from longest ago first.
  using SourceOrder = std::set<std::tuple<int64_t, uint64_t, ClientConnection*>>;
  struct PerSource {
    size_t count = 0;  // held ones too
    SourceOrder order;
  };
  void Order(const Entry& entry);    // into its source's order
  void Unorder(const Entry& entry);  // out of it

  std::list<Entry> order_;  // heard from longest ago first
  std::list<Entry> held_;   // waiting on the key
  std::unordered_map<const ClientConnection*, std::list<Entry>::iterator> index_;
  std::unordered_map<GuardSource, PerSource, GuardSourceHash> per_source_;
  uint64_t next_serial_ = 0;
  bool loopback_one_source_ = true;
};

}  // namespace vt
