/*
 * Reads the lock indicators by name through Xkb. Without X11, in the build or at run time, the
 * result is nullopt, which is distinct from all locks being off.
 */
#include "app/lock_keys.h"

#ifdef VT_HAVE_X11
#include <QGuiApplication>

// After Qt: Xlib's macros (None, Bool, Status...) would break Qt's headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#endif

namespace vt {

#ifdef VT_HAVE_X11
namespace {

bool IndicatorOn(Display* display, const char* name) {
  // True here means only if it exists: an unknown name gives None instead of creating an atom, and
  // the lock reads as off.
  Atom atom = XInternAtom(display, name, True);
  if (atom == None) return false;
  Bool on = False;
  if (!XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr)) return false;
  return on == True;
}

}  // namespace

std::optional<LockKeys> ReadLockKeys() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (display == nullptr) return std::nullopt;
  return LockKeys{IndicatorOn(display, "Caps Lock"), IndicatorOn(display, "Num Lock"),
                  IndicatorOn(display, "Scroll Lock")};
}

#else

std::optional<LockKeys> ReadLockKeys() { return std::nullopt; }

#endif

}  // namespace vt
