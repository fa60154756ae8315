# Shared by the desktop program's GUI tests (sourced): skip and fail with the
# exit statuses ctest reads, a scratch folder removed at exit with every
# process started into PIDS (stopped in reverse order) and the programs'
# environment pointed into it, and polling.
skip() { echo "SKIP: $*"; exit 77; }
fail() {
  echo "FAIL: $*"
  for log in "$WORK"/*.log; do [ -s "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }; done
  exit 1
}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vt-gui-XXXXXX")
PIDS=()
cleanup() {
  local pid
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
    pid=${PIDS[i]}
    kill "$pid" 2> /dev/null && wait "$pid" 2> /dev/null
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

# Nothing of the machine's or the user's is reached, however the test is run:
# the user's configuration and runtime folders, the settings file, the key's
# folder are the scratch folder's, and no control socket is opened unless a
# test names one.
mkdir -p "$WORK/config" "$WORK/runtime"
chmod 700 "$WORK/runtime"
export XDG_CONFIG_HOME=$WORK/config XDG_RUNTIME_DIR=$WORK/runtime HOME=$WORK
export VTSERVER_SETTINGS=$WORK/vtserver.conf VTSERVER_DEVICE_DIR=$WORK/dev VTSERVER_CONTROL=
export VTSERVER_INSTANCE_NAME=vt-gui-test-$$
printf 'Port=0\n' > "$VTSERVER_SETTINGS"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# wait_until SECONDS COMMAND...: polls COMMAND every 20 ms.
wait_until() {
  local deadline=$(($(now_ms) + $1 * 1000))
  shift
  until "$@"; do
    [ "$(now_ms)" -lt "$deadline" ] || return 1
    sleep 0.02
  done
}
