#!/usr/bin/env bash
# The desktop program as a person sees it, on a private X server with a
# notification area: the window "HOST - VTServer" appears and hides itself
# about half a second later, a click on the tray icon shows it again, a client
# logs in and the window shows its row (kept as a screenshot), a second start
# ends silently, with the key's process stopped and a login waiting on it the
# window still repaints and the tray menu still opens, and Exit in the tray
# menu ends the program.
#
# Usage: gui_tray_test.sh [ARTIFACT_DIR]   (VT_BUILD_DIR: the build tree)
# Exit status: 0 passed, 1 failed, 77 skipped (no Xvfb, trayer, xdotool,
# import, or programs not built).
set -u

ARTIFACTS=${1:-$PWD/gui-artifacts}
BUILD=${VT_BUILD_DIR:-}
VTSERVER=$BUILD/app/vtserver
VTKEYD=$BUILD/tools/vtkeyd
VTCLIENT=$BUILD/tools/vtclient
KEY_ID=GUIKEY
KEY_CODE=4321  # the emulated key's own code; handed over in the environment only

. "$(dirname "$0")/gui_lib.sh"

for tool in Xvfb trayer xdotool import xwininfo xev xprop; do
  command -v "$tool" > /dev/null || skip "$tool is not installed"
done
for program in "$VTSERVER" "$VTKEYD" "$VTCLIENT"; do
  [ -x "$program" ] || skip "$program is not built (set VT_BUILD_DIR)"
done

# --- X server, tray -----------------------------------------------------------
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$WORK/display" 2> "$WORK/xvfb.log" &
PIDS+=($!)
wait_until 10 test -s "$WORK/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$WORK/display")"

trayer --edge top --align right --widthtype pixel --width 120 --height 24 \
  --transparent false > "$WORK/trayer.log" 2>&1 &
PIDS+=($!)
wait_until 10 xdotool search --onlyvisible --class trayer > /dev/null || fail "no tray"

# Every window mapped on the screen, as the X server reports it: on a busy
# machine the half-second window can come and go between two polls, but its
# map event stays in this log.
xev -root -event substructure > "$WORK/xev.log" 2>&1 &
PIDS+=($!)
sleep 0.2  # for xev to take its events before the program starts

# --- The emulated key ------------------------------------------------------------
# (vtkeyd makes the device folder, 0750.)
VTKEY_CODE=$KEY_CODE "$VTKEYD" --dir "$WORK/dev" --id "$KEY_ID" --status 3 > "$WORK/vtkeyd.log" 2>&1 &
VTKEYD_PID=$!
PIDS+=("$VTKEYD_PID")
wait_until 10 grep -q ready "$WORK/vtkeyd.log" || fail "vtkeyd did not get ready"

# --- vtserver --------------------------------------------------------------------
printf 'Port=0\n' > "$WORK/vtserver.conf"  # any free port; read back from /proc below

TITLE="$(uname -n) - VTServer"
TITLE_RE="^$(printf '%s' "$TITLE" | sed 's/[][\.*^$(){}+?|]/\\&/g')\$"
visible_window() { xdotool search --onlyvisible --name "$TITLE_RE" 2> /dev/null | head -n 1; }
window_shown() { [ -n "$(visible_window)" ]; }
# Whether a window with the title was mapped at some point, seen or not.
window_was_mapped() {
  local w
  for w in $(awk '/^MapNotify/ { getline; for (i = 1; i <= NF; i++) if ($i == "window") id = $(i + 1); sub(",", "", id); print id }' "$WORK/xev.log"); do
    xprop -id "$w" WM_NAME 2> /dev/null | grep -qF "\"$TITLE\"" && return 0
  done
  return 1
}
shown_or_mapped() { window_shown || window_was_mapped; }
window_hidden() { [ -z "$(visible_window)" ]; }

started_at=$(now_ms)
"$VTSERVER" > "$WORK/vtserver.log" 2>&1 &
VTSERVER_PID=$!
PIDS+=("$VTSERVER_PID")

wait_until 30 shown_or_mapped || fail "no window titled \"$TITLE\" appeared"
shown_at=$(now_ms)
seen_visible=no
window_shown && seen_visible=yes
echo "window \"$TITLE\" shown"
wait_until 10 window_hidden || fail "the window was not hidden"
hidden_at=$(now_ms)
shown_for=$((hidden_at - shown_at))
echo "window hidden after about $shown_for ms"
# About half a second. Polling from a busy machine may see the window late,
# so the lower bound is checked from the program's start, which comes before
# the window is shown, and the time seen shown must still be clearly there
# when the polls saw it at all (otherwise only its map event did).
[ $((hidden_at - started_at)) -ge 500 ] || fail "the window was hidden before half a second"
if [ "$seen_visible" = yes ]; then
  [ "$shown_for" -ge 100 ] && [ "$shown_for" -le 3000 ] ||
    fail "the window was shown for $shown_for ms, not about 500"
fi

# The tray icon: the program's small visible window once the main one is hidden.
tray_icon() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$VTSERVER_PID" 2> /dev/null); do
    local width
    width=$(xwininfo -id "$w" | awk '/Width:/ {print $2}')
    [ -n "$width" ] && [ "$width" -le 64 ] && { echo "$w"; return 0; }
  done
  return 1
}
wait_until 10 tray_icon > /dev/null || fail "no tray icon"
TRAY=$(tray_icon)

xdotool mousemove --window "$TRAY" 8 8 click 1
wait_until 10 window_shown || fail "a click on the tray icon did not show the window"
echo "a click on the tray icon showed the window"

# --- A client logs in --------------------------------------------------------------
listening_port() {
  local inodes
  inodes=$(find "/proc/$VTSERVER_PID/fd" -lname 'socket:*' -printf '%l\n' 2> /dev/null |
    tr -dc '0-9\n')
  local hex
  hex=$(awk -v inodes="$inodes" '
    BEGIN { n = split(inodes, list, "\n"); for (i = 1; i <= n; i++) own[list[i]] = 1 }
    $4 == "0A" && ($10 in own) { split($2, a, ":"); print a[2]; exit }' /proc/net/tcp)
  [ -n "$hex" ] && echo $((16#$hex))
}
PORT=$(listening_port)
[ -n "$PORT" ] || fail "vtserver is not listening"
echo "vtserver listens on port $PORT"

# vtclient ends its connection when its commands are done. To look at the
# session while it lasts, its output goes to a pipe that is already full: the
# answer line of the login cannot be written, so vtclient waits, logged in.
mkfifo "$WORK/client.out"
exec 7<> "$WORK/client.out"
timeout 2 cat /dev/zero >&7 2> /dev/null
VTCLIENT_CODE=$KEY_CODE VTCLIENT_ID=$KEY_ID "$VTCLIENT" --port "$PORT" login gui-person \
  >&7 2> "$WORK/vtclient.log" &
CLIENT_PID=$!
PIDS+=("$CLIENT_PID")
# Logged in once it waits in write(1, ...): syscall 1 on x86-64, 64 on arm64.
client_logged_in() {
  local nr fd rest
  read -r nr fd rest < "/proc/$CLIENT_PID/syscall" 2> /dev/null || return 1
  [ "$fd" = 0x1 ] && { [ "$nr" = 1 ] || [ "$nr" = 64 ]; }
}
if ! wait_until 10 client_logged_in; then
  kill -0 "$CLIENT_PID" 2> /dev/null || fail "vtclient ended before the screenshot"
  sleep 1  # its system call cannot be read here: give the login a moment
fi
sleep 0.3  # let the window paint the new row

mkdir -p "$ARTIFACTS"
SHOT=$ARTIFACTS/vtserver_session_row.png
import -window "$(visible_window)" "$SHOT" || fail "no screenshot"
echo "screenshot of the window with the client's row: $SHOT"

kill "$CLIENT_PID" 2> /dev/null
wait "$CLIENT_PID" 2> /dev/null
exec 7>&-

# --- A second start ends silently; the first keeps its window ---------------------------
"$VTSERVER" > "$WORK/second.log" 2>&1 &
SECOND_PID=$!
PIDS+=("$SECOND_PID")
second_ended() { ! kill -0 "$SECOND_PID" 2> /dev/null; }
wait_until 30 second_ended || fail "the second start did not end"
wait "$SECOND_PID"
second_status=$?
[ "$second_status" -eq 0 ] || fail "the second start ended with status $second_status"
[ "$(xdotool search --name "$TITLE_RE" | wc -l)" -eq 1 ] || fail "the second start made a window"
echo "a second start ended silently"

# --- A hung key holds neither the window nor its tray menu ---------------------------
# The key's process stops; a login then waits on it (the key is given 5 s
# to answer). Meanwhile the window, hidden and shown again, paints itself
# anew (a frozen one would come back black), and the tray menu opens.
kill -STOP "$VTKEYD_PID"
VTCLIENT_CODE=$KEY_CODE VTCLIENT_ID=$KEY_ID "$VTCLIENT" --port "$PORT" --timeout 20000 \
  login gui-waiting > "$WORK/waiting.log" 2>&1 &
WAITING_PID=$!
PIDS+=("$WAITING_PID")
sleep 0.3  # the login reaches the server and waits on the key
WINDOW=$(visible_window)
xdotool windowunmap --sync "$WINDOW"
xdotool windowmap --sync "$WINDOW"
sleep 0.3
import -window "$WINDOW" "$WORK/repainted.png" || fail "no screenshot of the repainted window"
brightness=$(convert "$WORK/repainted.png" -colorspace Gray -format '%[fx:int(100*mean)]' info:)
[ "${brightness:-0}" -ge 30 ] || fail "the window did not repaint while the key hung (brightness $brightness%)"
echo "the window repainted while a login waited on the stopped key"
xdotool mousemove --window "$TRAY" 8 8 click 3
hung_menu() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$VTSERVER_PID" 2> /dev/null); do
    [ "$w" = "$TRAY" ] || [ "$w" = "$WINDOW" ] || return 0
  done
  return 1
}
wait_until 3 hung_menu || fail "the tray menu did not open while the key hung"
echo "the tray menu opened while the key hung"
kill -0 "$WAITING_PID" 2> /dev/null ||
  fail "the login no longer waited on the key: too slow to tell whether anything waited for it"
xdotool key Escape
sleep 0.3
hung_menu && xdotool key Escape
kill -CONT "$VTKEYD_PID"
wait "$WAITING_PID" 2> /dev/null

# --- Exit from the tray menu ---------------------------------------------------------
xdotool mousemove --window "$TRAY" 8 8 click 3
tray_menu() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$VTSERVER_PID" 2> /dev/null); do
    [ "$w" = "$TRAY" ] && continue
    [ "$w" = "$(visible_window)" ] && continue
    echo "$w"
    return 0
  done
  return 1
}
wait_until 10 tray_menu > /dev/null || fail "a right click on the tray icon opened no menu"
MENU=$(tray_menu)
menu_height=$(xwininfo -id "$MENU" | awk '/Height:/ {print $2}')
xdotool mousemove --window "$MENU" 20 $((menu_height * 3 / 4)) click 1  # "E&xit", the lower item
server_ended() { ! kill -0 "$VTSERVER_PID" 2> /dev/null; }
wait_until 20 server_ended || fail "Exit in the tray menu did not end the program"
wait "$VTSERVER_PID"
status=$?
[ "$status" -eq 0 ] || fail "vtserver ended with status $status"
echo "Exit in the tray menu ended the program"
echo "PASS"
