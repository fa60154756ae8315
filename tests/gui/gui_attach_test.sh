#!/usr/bin/env bash
# The desktop program beside the service, as a person sees it on a private X
# server, at the window's default size (400 x 300): vtserverd serves a key
# whose device status is 65535, two clients are logged in, and
# `vtserver --attach` shows both rows and the status bar with "65535" whole;
# a window attached where no server answers says "No server" in its title,
# and one the server's socket does not let in (run as another user) says
# "Not allowed". Each is kept as a screenshot. Rows, rights and reconnection
# are checked through the model by the app tests; this shows the windows.
#
# The windows are framed by a window manager, so that the screenshots show
# their titles.
#
# Usage: gui_attach_test.sh [ARTIFACT_DIR]   (VT_BUILD_DIR: the build tree)
# Exit status: 0 passed, 1 failed, 77 skipped (no Xvfb, twm, xdotool,
# import, xwininfo, or programs not built).
set -u

ARTIFACTS=${1:-$PWD/gui-artifacts}
BUILD=${VT_BUILD_DIR:-}
VTSERVER=$BUILD/app/vtserver
VTSERVERD=$BUILD/daemon/vtserverd
VTSERVERCTL=$BUILD/tools/vtserverctl
VTKEYD=$BUILD/tools/vtkeyd
VTCLIENT=$BUILD/tools/vtclient
KEY_ID=GUIKEY
KEY_CODE=4321  # the emulated key's own code; handed over in the environment only

. "$(dirname "$0")/gui_lib.sh"

for tool in Xvfb twm xdotool import xwininfo; do
  command -v "$tool" > /dev/null || skip "$tool is not installed"
done
for program in "$VTSERVER" "$VTSERVERD" "$VTSERVERCTL" "$VTKEYD" "$VTCLIENT"; do
  [ -x "$program" ] || skip "$program is not built (set VT_BUILD_DIR)"
done

# No notification area: the window stays shown, as it does on such a desktop.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$WORK/display" 2> "$WORK/xvfb.log" &
PIDS+=($!)
wait_until 10 test -s "$WORK/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$WORK/display")"
# Windows where the program puts them, without asking for a click; titles
# in the X server's built-in font (it may have no other).
printf 'UsePPosition "on"\nRandomPlacement\n' > "$WORK/twmrc"
for font in TitleFont ResizeFont MenuFont IconFont IconManagerFont; do
  printf '%s "fixed"\n' "$font" >> "$WORK/twmrc"
done
LC_ALL=C twm -f "$WORK/twmrc" > "$WORK/twm.log" 2>&1 &
PIDS+=($!)

VTKEY_CODE=$KEY_CODE "$VTKEYD" --dir "$WORK/dev" --id "$KEY_ID" --status 65535 \
  > "$WORK/vtkeyd.log" 2>&1 &
PIDS+=($!)
wait_until 10 grep -q ready "$WORK/vtkeyd.log" || fail "vtkeyd did not get ready"

# The service's socket in a folder of its own, which only root may enter.
mkdir -m 700 "$WORK/service"
CONTROL=$WORK/service/control
"$VTSERVERD" --instance "gui-attach-$$" --control "$CONTROL" > "$WORK/vtserverd.log" 2>&1 &
PIDS+=($!)
bound_port() {
  "$VTSERVERCTL" --socket "$CONTROL" --json status 2> /dev/null |
    grep -o '"bound_port": *[0-9]*' | head -n 1 | grep -o '[0-9]*$'
}
wait_until 10 bound_port > /dev/null || fail "vtserverd did not answer on its control socket"
PORT=$(bound_port)
[ -n "$PORT" ] && [ "$PORT" != 0 ] || fail "vtserverd is not listening"

# One client asks for the status, so the server shows the device status.
VTCLIENT_CODE=$KEY_CODE VTCLIENT_ID=$KEY_ID "$VTCLIENT" --port "$PORT" \
  login gui-status , status , logout > "$WORK/status-client.log" 2>&1 ||
  fail "the status client failed"

# Two clients stay logged in: their output goes to a full pipe, so each
# waits, logged in, to write the login's answer line.
mkfifo "$WORK/clients.out"
exec 7<> "$WORK/clients.out"
timeout 2 cat /dev/zero >&7 2> /dev/null
for name in alice bob; do
  VTCLIENT_CODE=$KEY_CODE VTCLIENT_ID=$KEY_ID "$VTCLIENT" --port "$PORT" login "$name" \
    >&7 2> "$WORK/vtclient-$name.log" &
  PIDS+=($!)
done
two_sessions() { [ "$("$VTSERVERCTL" --socket "$CONTROL" sessions 2> /dev/null | grep -c 127.0.0.1)" = 2 ]; }
wait_until 10 two_sessions || fail "the two clients did not log in"

mkdir -p "$ARTIFACTS"
TITLE_END=" - VTServer"
title_re() { printf '^%s$' "$(printf '%s' "$1$TITLE_END" | sed 's/[][\.*^$(){}+?|]/\\&/g')"; }
window() { xdotool search --onlyvisible --name "$(title_re "$1")" 2> /dev/null | head -n 1; }
window_up() { [ -n "$(window "$1")" ]; }
# The window manager's frame around window $1: its ancestor just below the root.
frame_of() {
  local w=$1 parent
  while parent=$(xwininfo -children -id "$w" | grep '^ *Parent window id: ') &&
    [[ $parent != *"(the root window)"* ]]; do
    w=$(sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p' <<< "$parent")
  done
  echo "$w"
}
# shot TITLE FILE: waits for the window titled "TITLE - VTServer", checks
# that it has the default size and keeps it, with its title bar, as FILE.
shot() {
  wait_until 30 window_up "$1" || fail "no window titled \"$1$TITLE_END\" appeared"
  sleep 1.5  # two rounds of the window's polling, and its paint
  local w
  w=$(window "$1")
  xdotool getwindowgeometry "$w" | grep -q 'Geometry: 400x300' ||
    fail "\"$1$TITLE_END\" is not at the default size: $(xdotool getwindowgeometry "$w")"
  xdotool windowraise "$(frame_of "$w")" 2> /dev/null
  sleep 0.2
  import -window "$(frame_of "$w")" "$ARTIFACTS/$2" || fail "no screenshot of \"$1$TITLE_END\""
  echo "screenshot: $ARTIFACTS/$2"
}

"$VTSERVER" --attach --socket "$CONTROL" > "$WORK/vtserver.log" 2>&1 &
PIDS+=($!)
shot "$(uname -n)" vtserver_attached_65535.png

# Where nothing answers: the title says so at once.
"$VTSERVER" --attach --socket "$WORK/nothing/control" > "$WORK/vtserver-none.log" 2>&1 &
PIDS+=($!)
shot "No server" vtserver_attached_no_server.png

# A user the socket does not let in (the service's folder is root's alone).
if [ "$(id -u)" = 0 ] && command -v setpriv > /dev/null; then
  mkdir -m 777 "$WORK/other"
  chmod 711 "$WORK"
  XDG_CONFIG_HOME=$WORK/other XDG_RUNTIME_DIR=$WORK/other HOME=$WORK/other \
    setpriv --reuid=65534 --regid=65534 --clear-groups \
    "$VTSERVER" --attach --socket "$CONTROL" > "$WORK/vtserver-refused.log" 2>&1 &
  PIDS+=($!)
  shot "Not allowed" vtserver_attached_refused.png
else
  echo "not root: the refused window is left to the app tests' refusing peer"
fi
exec 7>&-
# The service was never written to by a window.
[ "$(cat "$VTSERVER_SETTINGS")" = "Port=0" ] || fail "the machine-wide settings file was written"
echo "PASS"
