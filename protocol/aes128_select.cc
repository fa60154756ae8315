// Chooses the AES-128 path at run time. Kept apart from aes128_ni.cc, which is
// compiled with instructions that an older processor would fault on.
#include "protocol/aes128.h"
#include "protocol/aes128_ni_ops.h"

namespace vt {

const Aes128Ops* Aes128Ni() {
  static const bool supported = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  return supported ? &Aes128NiOpsUnchecked() : nullptr;
}

const Aes128Ops& Aes128Best() {
  static const Aes128Ops& best = Aes128Ni() != nullptr ? *Aes128Ni() : Aes128Portable();
  return best;
}

}  // namespace vt
