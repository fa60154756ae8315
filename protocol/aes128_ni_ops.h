// Private to the codec: the AES-instruction table, handed out without a
// processor check. Only aes128_select.cc calls it, after checking.
#pragma once

#include "protocol/aes128.h"

namespace vt {

const Aes128Ops& Aes128NiOpsUnchecked();

}  // namespace vt
