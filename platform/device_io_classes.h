// Names that both sides of the device boundary must agree on and that are
// written in exactly one place: the key's USB interface class. The backends
// enumerate it; the key emulator publishes its interface under it. Everything
// else about the key's protocol is deliberately written twice (once per side),
// so that a mistake on one side shows up as a refused request in tests.
#pragma once

namespace vt {

// The interface class of the key's USB interface: the folder DIR/{GUID}/.
inline constexpr char kUsbInterfaceClassGuid[] = "{6B3F2A91-0D5C-4E7A-9F41-2C8E5B7D1A30}";

}  // namespace vt
