// What the C interface's handles hold. A session is a FailoverSession behind
// a lock, with the texts its getters hand out (valid until the next call).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "client/failover_session.h"
#include "client/include/vtclient/vtclient.h"

struct vtc_config {
  vt::SessionOptions options;
};

struct vtc_session {
  std::mutex lock;
  std::unique_ptr<vt::FailoverSession> session;
  std::string last_error;
  std::string server;
};

namespace vt::api {

// Copies a reply into the caller's structure (when given).
void Fill(const Reply& reply, vtc_reply* out);
// Keeps the failure's words and returns its number.
int Result(vtc_session* session, const SessionReply& reply, vtc_reply* out);

}  // namespace vt::api
