#!/usr/bin/env bash
# The DNS-SD announcement end to end, with the real avahi-daemon from
# Debian's packages: vtserverd with Announce=1 is found by vtclient --browse
# with its TXT record (and apart from a second server of another instance
# with --instance), follows its port and its TLS port on a reload, comes
# back after avahi-daemon was away, and is gone once the server stops.
#
# Nothing leaves the machine: everything runs in a network namespace of the
# test's own (unshare), on a veth pair whose two ends are both inside it, and
# with a private mount namespace whose own /run keeps avahi-daemon's files
# away from the machine's. avahi-daemon talks to a system bus of the test's
# own (dbus-daemon, DBUS_SYSTEM_BUS_ADDRESS).
#
#   dnssd_test.sh BUILD_DIR [OPEN_INSTANCE [LIBRARY]]
# OPEN_INSTANCE: the program that opens a session by instance name through
# the client library, in C and C++ (open_instance.cc); LIBRARY: that
# library's file, for the Python module's same check (open_instance.py);
# without them those parts are left out.
# Exit status 0: passed; 77: skipped, with the reason; anything else: failed.
set -euo pipefail

if [ "${1:-}" != --inside ]; then
  build=${1:?usage: dnssd_test.sh BUILD_DIR}
  skip() { echo "SKIP: $*"; exit 77; }
  for program in avahi-daemon dbus-daemon unshare ip openssl; do
    command -v "$program" >/dev/null ||
      skip "$program is not installed (scripts/deps.sh installs it)"
  done
  # Root makes the namespaces directly; anyone else through a user namespace.
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
  # A PID namespace of its own as well: whatever way the test ends, the
  # kernel ends every daemon it started.
  namespaces=(--net --mount --propagation private --pid --fork --kill-child --mount-proc)
  if ! why=$(unshare "${as_root[@]}" "${namespaces[@]}" true 2>&1); then
    skip "cannot make network, mount and PID namespaces here (unshare: $why)"
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  status=0
  unshare "${as_root[@]}" "${namespaces[@]}" "$0" --inside "$build" "$work" "${2:-}" "${3:-}" ||
    status=$?
  [ "$status" -ne 0 ] && [ -f "$work/avahi.log" ] && sed 's/^/avahi-daemon: /' "$work/avahi.log"
  [ "$status" -ne 0 ] && [ -f "$work/server.log" ] && sed 's/^/vtserverd: /' "$work/server.log"
  [ "$status" -ne 0 ] && [ -f "$work/lab2.log" ] && sed 's/^/vtserverd lab2: /' "$work/lab2.log"
  exit "$status"
fi

# --- inside the namespaces -------------------------------------------------
build=$2
work=$3
open_instance=${4:-}
library=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# avahi-daemon keeps its pid file and socket under /run: this /run is ours.
mount -t tmpfs tmpfs /run
ip link set lo up
ip link add vt0 type veth peer name vt1
ip addr add 10.213.0.1/24 dev vt0
ip link set vt0 up
ip link set vt1 up

cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
cat >"$work/avahi.conf" <<CONF
[server]
host-name=vtlab
use-ipv4=yes
use-ipv6=no
allow-interfaces=vt0
ratelimit-interval-usec=0
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile >"$work/bus.log" 2>&1 &
pids+=($!)

start_avahi() {
  avahi-daemon -f "$work/avahi.conf" --no-drop-root --no-chroot --no-rlimits \
    >>"$work/avahi.log" 2>&1 &
  avahi_pid=$!
  pids+=("$avahi_pid")
}

# The last vtclient --browse --json output, in $browsed.
browse() { browsed=$("$build/tools/vtclient" --browse --json --timeout 3000 2>&1) || true; }
# Waits up to 60 s for `test` (a shell condition on $browsed) to hold.
wait_browse() {
  local what=$1 test=$2
  for _ in $(seq 60); do
    browse
    if eval "$test"; then return 0; fi
    sleep 1
  done
  fail "$what; vtclient --browse --json said: $browsed"
}
wait_log() {
  local text=$1
  for _ in $(seq 60); do
    grep -qF "$text" "$work/server.log" && return 0
    sleep 1
  done
  fail "vtserverd never logged: $text"
}

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj /CN=vtlab -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
chmod 600 "$work/key.pem"
cat >"$work/vtserver.conf" <<CONF
Port=14954
ListenAddress=10.213.0.1
TlsPort=14956
TlsCertificate=$work/cert.pem
TlsPrivateKey=$work/key.pem
Announce=1
CONF

echo "vtserverd before avahi-daemon: serves, says once that it is not announced"
VTSERVER_CONTROL= "$build/daemon/vtserverd" --settings "$work/vtserver.conf" --emulate-key \
  --instance lab1 >"$work/server.log" 2>&1 &
server_pid=$!
pids+=("$server_pid")
wait_log "not announced: avahi-daemon is not running"
status=0
said=$("$build/tools/vtclient" --browse --timeout 3000 2>&1) || status=$?
[ "$status" -eq 2 ] && [[ $said == *"avahi-daemon is not running"* ]] ||
  fail "vtclient --browse without avahi-daemon: exit $status, $said"

start_avahi
version=$("$build/daemon/vtserverd" --version | awk '{print $2}')
txt="\"txt\":[\"version=$version\",\"host=$(hostname)\",\"instance=lab1\"]"
echo "avahi-daemon comes: both ports announced with the TXT record"
wait_browse "no announcement of both ports" \
  '[[ $browsed == *"\"port\":14954"*"\"tls\":false"* && $browsed == *"\"port\":14956"*"\"tls\":true"* ]]'
[[ $browsed == *"$txt"* ]] || fail "TXT record is not $txt: $browsed"
[[ $browsed == *'"addresses":["10.213.0.1"]'* ]] || fail "not at 10.213.0.1: $browsed"
[ "$(grep -c "not announced: avahi-daemon is not running" "$work/server.log")" -eq 1 ] ||
  fail "the absent avahi-daemon was logged more than once"
readable=$("$build/tools/vtclient" --browse --timeout 3000)
echo "$readable"
[[ $readable == *"clear port 14954 on vtlab.local (10.213.0.1): version $version"* ]] ||
  fail "readable output: $readable"

echo "a second server, of instance lab2, clear port only"
cat >"$work/lab2.conf" <<CONF
Port=14974
ListenAddress=10.213.0.1
Announce=1
CONF
VTSERVER_CONTROL= "$build/daemon/vtserverd" --settings "$work/lab2.conf" --emulate-key \
  --instance lab2 >"$work/lab2.log" 2>&1 &
lab2_pid=$!
pids+=("$lab2_pid")
wait_browse "the second server is not announced" '[[ $browsed == *"\"port\":14974"* ]]'

echo "vtclient --browse --instance: that instance's servers alone"
only=$("$build/tools/vtclient" --browse --instance lab1 --timeout 3000) ||
  fail "--browse --instance lab1: $only"
echo "$only"
[[ $only == *"clear port 14954 "*"instance lab1"* && $only == *"TLS port 14956 "* ]] ||
  fail "--browse --instance lab1 lacks lab1's ports: $only"
[[ $only != *lab2* && $only != *14974* ]] || fail "--browse --instance lab1 shows lab2: $only"
only=$("$build/tools/vtclient" --browse --json --instance lab2 --timeout 3000) ||
  fail "--browse --instance lab2: $only"
[[ $only == *'"instance":"lab2"'* && $only == *'"port":14974'* && $only != *lab1* ]] ||
  fail "--browse --json --instance lab2: $only"
status=0
said=$("$build/tools/vtclient" --browse --instance lab3 --timeout 3000 2>&1) || status=$?
[ "$status" -eq 1 ] && [[ $said == 'vtclient: no server announces instance "lab3" here' ]] ||
  fail "--browse --instance lab3, which nobody announces: exit $status, $said"

lab2_serial="server 10.213.0.1:14974 serial 56 54 00 00 00 00 00 01"
if [ -n "$open_instance" ]; then
  echo "the client library opens a session by instance name, clear and TLS"
  opened=$("$open_instance" lab1 5000) || fail "open lab1: $opened"
  [[ $opened == "server 10.213.0.1:14954 serial 56 54 00 00 00 00 00 01" ]] ||
    fail "open lab1: $opened"
  opened=$("$open_instance" lab1 5000 "$work/cert.pem" vtlab) || fail "open lab1 TLS: $opened"
  [[ $opened == "server 10.213.0.1:14956 serial"* ]] || fail "open lab1 TLS: $opened"
  status=0
  opened=$("$open_instance" lab3 5000) || status=$?
  [ "$status" -eq 3 ] && [[ $opened == *'no server announces instance "lab3"'* ]] ||
    fail "open lab3, which nobody announces: exit $status, $opened"
  # lab2, as lab1 would also come first from a wrapper that lost the name.
  echo "the C++ header opens lab2 by its name"
  opened=$("$open_instance" --cxx lab2 5000) || fail "C++ open lab2: $opened"
  echo "C++: $opened"
  [[ $opened == "$lab2_serial" ]] || fail "C++ open lab2: $opened"
fi
if [ -n "$library" ]; then
  echo "the Python module opens lab2 by its name"
  # A library built with AddressSanitizer needs its runtime loaded first.
  asan=$(ldd "$library" | awk '/libasan/ {print $3}')
  opened=$(LD_PRELOAD=$asan ASAN_OPTIONS=detect_leaks=0 VTCLIENT_LIBRARY=$library \
    PYTHONPATH="$here/../../client/python" python3 "$here/open_instance.py" lab2 5000 2>&1) ||
    fail "Python open lab2: $opened"
  echo "Python: $opened"
  [[ $opened == "$lab2_serial" ]] || fail "Python open lab2: $opened"
fi
kill -TERM "$lab2_pid"
wait "$lab2_pid" || fail "vtserverd lab2 exited with $?"

echo "reload with another port and no TLS port: the announcement follows"
sed -i 's/^Port=.*/Port=14964/; s/^TlsPort=.*/TlsPort=0/' "$work/vtserver.conf"
kill -HUP "$server_pid"
wait_browse "the announcement did not follow the reload" \
  '[[ $browsed == *"\"port\":14964"* && $browsed != *"\"port\":14954"* && $browsed != *"\"tls\":true"* ]]'

echo "avahi-daemon goes and comes back: announced again"
kill "$avahi_pid"
wait "$avahi_pid" 2>/dev/null || true
start_avahi
wait_browse "not announced again after avahi-daemon came back" \
  '[[ $browsed == *"\"port\":14964"* ]]'
wait_log "DNS-SD: avahi-daemon answers again"
kill -0 "$server_pid" || fail "vtserverd did not survive avahi-daemon's absence"

echo "vtserverd stops: the announcement is withdrawn"
kill -TERM "$server_pid"
wait "$server_pid" || fail "vtserverd exited with $?"
wait_browse "the announcement stayed after the stop" '[[ $browsed != *"\"port\":"* ]]'
echo "PASS"
