#!/usr/bin/env bash
# The client library's packages (libvtclient1, libvtclient-dev,
# python3-vtclient) from PKG_DIR, unpacked into a scratch root with vtserverd:
# what each holds, then an out-of-tree C program (pkg-config), a C++ one
# (find_package) and a Python script built and run against that root, talking
# to a vtserverd of the root on loopback.
#   client_library_package_test.sh PKG_DIR
# Exit 0 passed, else failed.
set -euo pipefail
pkgs=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
deb() { ls "$pkgs"/"$1"_*.deb 2> /dev/null | head -1; }
work=$(mktemp -d)
keyd=
server=
trap 'kill $keyd $server 2> /dev/null || true; rm -rf "$work"' EXIT
root=$work/root
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=/usr/lib/$multiarch

for p in libvtclient1 libvtclient-dev python3-vtclient; do
  [ -n "$(deb $p)" ] || fail "no package $p in $pkgs"
  echo "== $p"
  dpkg-deb -c "$(deb $p)" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' | tee "$work/$p.files"
done
expect() {  # expect PACKAGE FILE...
  local p=$1; shift
  for f in "$@"; do grep -qx "$f" "$work/$p.files" || fail "$p lacks $f"; done
}
expect libvtclient1 $lib/libvtclient.so.1 $lib/libvtclient.so.1.0.0 \
  /usr/share/doc/libvtclient1/copyright
expect libvtclient-dev $lib/libvtclient.so /usr/include/vtclient/vtclient.h \
  /usr/include/vtclient/vtclient.hpp $lib/pkgconfig/vtclient.pc \
  $lib/cmake/vtclient/vtclientConfig.cmake /usr/share/man/man3/libvtclient.3.gz
expect python3-vtclient /usr/lib/python3/dist-packages/vtclient/__init__.py
[[ $(dpkg-deb -f "$(deb libvtclient-dev)" Depends) == *"libvtclient1 (= "* ]] ||
  fail "libvtclient-dev does not depend on its library"
[[ $(dpkg-deb -f "$(deb python3-vtclient)" Depends) == *libvtclient1* ]] ||
  fail "python3-vtclient does not depend on the library"
[[ $(dpkg-deb -f "$(deb python3-vtclient)" Architecture) == all ]] ||
  fail "python3-vtclient is not Architecture: all"
dpkg-deb -I "$(deb libvtclient1)" shlibs | grep -q '^libvtclient 1 libvtclient1' ||
  fail "libvtclient1 has no shlibs entry"
for p in libvtclient1 libvtclient-dev python3-vtclient vtserverd; do
  dpkg-deb -x "$(deb $p)" "$root"
done
# Only the C interface leaves the library.
others=$(nm -D --defined-only "$root$lib/libvtclient.so.1" | awk '{print $3}' |
  grep -v '^vtc_' | grep -v '^VTCLIENT_1$' || true)
[ -z "$others" ] || fail "the library exports more than vtc_: $others"

echo "== build"
export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root$lib/pkgconfig
flags=$(pkg-config --cflags --libs vtclient)
echo "pkg-config --cflags --libs vtclient: $flags"
# shellcheck disable=SC2086
cc -std=c11 -Wall -Werror -o "$work/example_c" "$here/client_example/example.c" $flags
cmake -S "$here/client_example" -B "$work/example_cc" -DCMAKE_PREFIX_PATH="$root/usr" \
  > "$work/cmake.log" 2>&1 || fail "cmake: $(cat "$work/cmake.log")"
cmake --build "$work/example_cc" > "$work/cmake.log" 2>&1 || fail "build: $(cat "$work/cmake.log")"

echo "== run"
printf 'Port=0\n' > "$work/vtserver.conf"
mkfifo "$work/keyd.out"
VTKEY_ID=PKGLIB VTKEY_CODE=4343 "$root/usr/sbin/vtkeyd" --dir "$work/key" > "$work/keyd.out" &
keyd=$!
timeout 10 head -1 "$work/keyd.out" | grep -qx ready || fail "vtkeyd did not get ready"
"$root/usr/sbin/vtserverd" --settings "$work/vtserver.conf" --device-dir "$work/key" \
  --instance "client-library-package-test-$$" --control "" 2> "$work/server.log" &
server=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*(bound \([0-9]*\)).*/\1/p' "$work/server.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "vtserverd did not start: $(cat "$work/server.log")"
# A server nobody listens on comes first: the session moves on to the next.
closed=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
servers=("127.0.0.1:$closed" "127.0.0.1:$port")
export VTCLIENT_ID=PKGLIB VTCLIENT_CODE=4343 LD_LIBRARY_PATH=$root$lib
export PYTHONPATH=$root/usr/lib/python3/dist-packages
c_out=$(timeout 20 "$work/example_c" "${servers[@]}") || fail "C example: $c_out"
echo "$c_out"
grep -qx 'read c0ffee42' <<< "$c_out" || fail "C example read back: $c_out"
cc_out=$(timeout 20 "$work/example_cc/example_cc" "${servers[@]}") || fail "C++ example: $cc_out"
echo "$cc_out"
grep -q "4 bytes read from 127.0.0.1:$port" <<< "$cc_out" || fail "C++ example: $cc_out"
py_out=$(timeout 20 python3 "$here/client_example/example.py" "${servers[@]}") ||
  fail "Python example: $py_out"
echo "$py_out"
grep -qx "python: read c0ffee42 from 127.0.0.1:$port" <<< "$py_out" || fail "Python read: $py_out"
grep -q '^python: after logout: .* (19)$' <<< "$py_out" || fail "Python after logout: $py_out"
! grep -q 4343 <<< "$c_out$cc_out$py_out$(cat "$work/server.log")" || fail "the access code was shown"
