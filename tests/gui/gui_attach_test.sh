#!/usr/bin/env bash
# The desktop program beside the service, as a person sees it on a private X
# server: vtserverd serves a key whose device status is 65535, two clients
# are logged in, and `vtserver --attach` shows both rows and the status bar
# with "65535" whole (kept as a screenshot). Rows, rights and reconnection
# are checked through the model by the app tests; this shows the window.
#
# Usage: gui_attach_test.sh [ARTIFACT_DIR]   (VT_BUILD_DIR: the build tree)
# Exit status: 0 passed, 1 failed, 77 skipped (no Xvfb, xdotool, import, or
# programs not built).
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

for tool in Xvfb xdotool import; do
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

mkdir -p "$WORK/config" "$WORK/runtime"
chmod 700 "$WORK/runtime"
VTKEY_CODE=$KEY_CODE "$VTKEYD" --dir "$WORK/dev" --id "$KEY_ID" --status 65535 \
  > "$WORK/vtkeyd.log" 2>&1 &
PIDS+=($!)
wait_until 10 grep -q ready "$WORK/vtkeyd.log" || fail "vtkeyd did not get ready"

printf 'Port=0\nWndSizeX=640\n' > "$WORK/vtserver.conf"  # wide enough for every pane
export VTSERVER_SETTINGS=$WORK/vtserver.conf
export VTSERVER_DEVICE_DIR=$WORK/dev
export XDG_CONFIG_HOME=$WORK/config
export XDG_RUNTIME_DIR=$WORK/runtime
CONTROL=$WORK/control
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

"$VTSERVER" --attach --socket "$CONTROL" > "$WORK/vtserver.log" 2>&1 &
PIDS+=($!)
TITLE="$(uname -n) - VTServer"
TITLE_RE="^$(printf '%s' "$TITLE" | sed 's/[][\.*^$(){}+?|]/\\&/g')\$"
window() { xdotool search --onlyvisible --name "$TITLE_RE" 2> /dev/null | head -n 1; }
window_up() { [ -n "$(window)" ]; }
wait_until 30 window_up || fail "no window titled \"$TITLE\" appeared"
sleep 1.5  # two rounds of the window's polling, and its paint

mkdir -p "$ARTIFACTS"
SHOT=$ARTIFACTS/vtserver_attached.png
import -window "$(window)" "$SHOT" || fail "no screenshot"
echo "screenshot of the attached window with two sessions and status 65535: $SHOT"
exec 7>&-
echo "PASS"
