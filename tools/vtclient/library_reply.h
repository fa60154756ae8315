// A reply of the client library as vtclient prints it: the exchange's
// status, the outcome and the answer frame, and a TLS failure's cause.
#pragma once

#include "client/include/vtclient/vtclient.h"
#include "client/reply.h"

namespace vt::vtclient {

Reply FromLibrary(int error, const vtc_reply& raw);

}  // namespace vt::vtclient
