#!/usr/bin/env bash
# Checks on the Debian packages that scripts/package.sh built into PKG_DIR.
#   package_test.sh contents PKG_DIR   what each package holds and needs
#   package_test.sh lintian PKG_DIR    no lintian errors (skips without lintian)
#   package_test.sh units PKG_DIR      systemd-analyze verify is clean and every
#                                      unit's exposure is 2.0 or below (skips
#                                      without systemd-analyze)
#   package_test.sh run PKG_DIR        the installed programs, unpacked into a
#                                      scratch root, serve a client over loopback
#   package_test.sh purge PKG_DIR      installed into a scratch root with dpkg
#                                      (its maintainer scripts run), used with
#                                      a template instance enabled, then
#                                      purged: nothing of ours is left (the
#                                      listing of what is left is printed)
#   package_test.sh stop PKG_DIR       the removal's calls, as on a machine
#                                      with systemd: every instance stopped
#                                      through vtserver.target
# Exit 0 passed, 77 skipped, else failed.
set -euo pipefail
mode=$1
pkgs=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
deb() { ls "$pkgs"/"$1"_*.deb 2> /dev/null | head -1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unpack() {  # unpack PACKAGE -> the scratch root $work/root
  mkdir -p "$work/root"
  dpkg-deb -x "$(deb "$1")" "$work/root"
}

case $mode in
contents)
  for p in vtserverd vtserver-desktop vtclient; do
    [ -n "$(deb $p)" ] || fail "no package $p in $pkgs"
    dpkg-deb -c "$(deb $p)" | awk '{print $6}' | sed 's|^\./|/|' > "$work/$p.files"
    for f in /usr/share/doc/$p/copyright /usr/share/doc/$p/changelog.Debian.gz; do
      grep -qx "$f" "$work/$p.files" || fail "$p lacks $f"
    done
  done
  expect() {  # expect PACKAGE FILE...
    local p=$1; shift
    for f in "$@"; do grep -qx "$f" "$work/$p.files" || fail "$p lacks $f"; done
  }
  expect vtserverd /usr/sbin/vtserverd /usr/sbin/vtkeyd /usr/bin/vtserverctl \
    /etc/vtserver/vtserver.conf \
    /usr/lib/systemd/system/vtserverd.service /usr/lib/systemd/system/vtserverd@.service \
    /usr/lib/systemd/system/vtkeyd.service /usr/lib/systemd/system/vtkeyd@.service \
    /usr/lib/systemd/system/vtserver.target \
    /usr/lib/sysusers.d/vtserver.conf /usr/share/doc/vtserverd/examples/vtserver.conf \
    /usr/share/doc/vtserverd/examples/vtserver-rules.yml \
    /usr/share/man/man8/vtserverd.8.gz /usr/share/man/man8/vtkeyd.8.gz \
    /usr/share/man/man5/vtserver.conf.5.gz
  expect vtserver-desktop /usr/bin/vtserver /usr/share/applications/vtserver.desktop \
    /etc/xdg/autostart/vtserver.desktop /usr/share/man/man1/vtserver.1.gz \
    /usr/share/icons/hicolor/scalable/apps/vtserver.svg
  for size in 16 32 48 64 128; do
    expect vtserver-desktop /usr/share/icons/hicolor/${size}x${size}/apps/vtserver.png
  done
  expect vtclient /usr/bin/vtclient /usr/share/man/man1/vtclient.1.gz
  # A program of one package is in no other.
  sort "$work"/*.files | grep -v '/$' | uniq -d | grep . && fail "files in two packages"
  # The headless package must not pull in a desktop.
  depends=$(dpkg-deb -f "$(deb vtserverd)" Depends)
  [[ $depends == *libc6* ]] || fail "vtserverd: no dependencies from shlibdeps: $depends"
  [[ $depends != *qt* && $depends != *Qt* && $depends != *libx* ]] || fail "vtserverd depends on $depends"
  [[ $(dpkg-deb -f "$(deb vtserver-desktop)" Depends) == *libqt6widgets6* ]] ||
    fail "vtserver-desktop does not depend on Qt"
  dpkg-deb -I "$(deb vtserver-desktop)" conffiles | grep -qx /etc/xdg/autostart/vtserver.desktop ||
    fail "the autostart entry is not a conffile"
  dpkg-deb -I "$(deb vtserverd)" conffiles | grep -qx /etc/vtserver/vtserver.conf ||
    fail "the settings file is not a conffile"
  # Removing the package stops the units first.
  dpkg-deb -I "$(deb vtserverd)" prerm | grep -q "deb-systemd-invoke stop 'vtkeyd.service' 'vtserverd.service'" ||
    fail "prerm does not stop the units"
  dpkg-deb -I "$(deb vtserverd)" postrm | grep -q "deb-systemd-helper purge" ||
    fail "postrm does not forget the units on purge"
  # Every unit, the templates' instances with them, is part of the target
  # that the removal stops.
  for unit in vtserverd.service vtserverd@.service vtkeyd.service vtkeyd@.service; do
    grep -qx 'PartOf=vtserver.target' <(dpkg-deb --fsys-tarfile "$(deb vtserverd)" |
      tar -xO "./usr/lib/systemd/system/$unit") || fail "$unit is not part of vtserver.target"
  done
  grep -q '^Hidden=true' <(dpkg-deb --fsys-tarfile "$(deb vtserver-desktop)" |
    tar -xO ./etc/xdg/autostart/vtserver.desktop) || fail "the autostart entry is on by default"
  # Where the service runs already, the autostart entry attaches to it.
  grep -qx 'Exec=vtserver --attach-if-running' <(dpkg-deb --fsys-tarfile "$(deb vtserver-desktop)" |
    tar -xO ./etc/xdg/autostart/vtserver.desktop) || fail "the autostart entry does not attach"
  grep -qx 'Exec=vtserver --attach' <(dpkg-deb --fsys-tarfile "$(deb vtserver-desktop)" |
    tar -xO ./usr/share/applications/vtserver.desktop) || fail "no action attaches to the service"
  # Stripped, and linked with full RELRO (BIND_NOW) and as PIE.
  for p in vtserverd vtserver-desktop vtclient; do unpack $p; done
  for f in "$work"/root/usr/sbin/* "$work"/root/usr/bin/*; do
    readelf -S "$f" | grep -q '\.symtab' && fail "$f is not stripped"
    readelf -S "$f" | grep -q '\.comment' && fail "$f keeps .comment"
    readelf -d "$f" | grep -q 'BIND_NOW' || fail "$f is not linked with -z now"
    readelf -l "$f" | grep -q 'GNU_RELRO' || fail "$f has no RELRO"
    readelf -h "$f" | grep -q 'DYN' || fail "$f is not position independent"
  done
  ;;
lintian)
  command -v lintian > /dev/null || { echo "lintian is not installed"; exit 77; }
  # Its temporary files in the scratch folder: some outlive it in TMPDIR.
  TMPDIR=$work lintian --fail-on error --display-info "$pkgs"/*.deb 2>&1 | tee "$work/lintian.txt"
  ! grep -q '^E:' "$work/lintian.txt" || fail "lintian errors"
  ;;
units)
  command -v systemd-analyze > /dev/null || { echo "systemd-analyze is not installed"; exit 77; }
  unpack vtserverd
  units=$work/root/usr/lib/systemd/system
  # verify runs the programs' paths and the Documentation= pages against this
  # machine: point both into the scratch root.
  mkdir "$work/units"
  for u in "$units"/*.service "$units"/*.target; do
    sed "s|^\(Exec[A-Za-z]*=\)/usr/|\1$work/root/usr/|" "$u" > "$work/units/$(basename "$u")"
  done
  export MANPATH=$work/root/usr/share/man
  for u in "$work"/units/*.target; do
    out=$(systemd-analyze verify "$u" 2>&1) || fail "$(basename "$u"): verify failed: $out"
    [ -z "$out" ] || fail "$(basename "$u"): verify says: $out"
  done
  for u in "$work"/units/*.service; do
    name=$(basename "$u")
    out=$(systemd-analyze verify "$u" 2>&1) || fail "$name: verify failed: $out"
    [ -z "$out" ] || fail "$name: verify says: $out"
    score=$(systemd-analyze security --offline=yes "$u" 2>&1 |
      sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
    echo "$name exposure $score"
    [ -n "$score" ] || fail "$name: no exposure level"
    awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || fail "$name: exposure $score is above 2.0"
  done
  ;;
run)
  # vtclient runs its commands through the client library's package.
  for p in vtserverd vtclient libvtclient1; do unpack $p; done
  export LD_LIBRARY_PATH=$work/root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  root=$work/root
  # Nothing of the machine's: no control socket, the user's folders here.
  mkdir -m 700 "$work/config" "$work/runtime"
  export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime VTSERVER_CONTROL=
  printf 'Port=0\n' > "$work/vtserver.conf"
  mkfifo "$work/keyd.out"
  VTKEY_ID=PKGTEST VTKEY_CODE=4242 "$root/usr/sbin/vtkeyd" --dir "$work/key" > "$work/keyd.out" &
  keyd=$!
  trap 'kill $keyd $server 2> /dev/null || true; rm -rf "$work"' EXIT
  server=
  timeout 10 head -1 "$work/keyd.out" | grep -qx ready || fail "vtkeyd did not get ready"
  "$root/usr/sbin/vtserverd" --settings "$work/vtserver.conf" --device-dir "$work/key" \
    --instance "package-test-$$" --control "" 2> "$work/server.log" &
  server=$!
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's/.*(bound \([0-9]*\)).*/\1/p; s/.*started:.*port \([0-9][0-9]*\).*/\1/p' \
      "$work/server.log" | head -1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || fail "vtserverd did not start: $(cat "$work/server.log")"
  answer=$(VTCLIENT_CODE=4242 timeout 10 "$root/usr/bin/vtclient" --port "$port" \
    login pkg PKGTEST , serial , logout) || fail "vtclient: $answer"
  echo "$answer"
  grep -q '^serial' <<< "$answer" || fail "no serial number in: $answer"
  ;;
purge)
  root=$work/root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc" "$root/run"
  touch "$root/var/lib/dpkg/status"
  # The maintainer scripts run outside the root with DPKG_ROOT set, as they
  # must support; the libraries the programs need are this machine's.
  dpkg=(dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null)
  "${dpkg[@]}" --install "$(deb vtserverd)" > "$work/dpkg.log" 2>&1 ||
    fail "install: $(cat "$work/dpkg.log")"
  grep -q '^vtserver-admin:' "$root/etc/group" || fail "no group vtserver-admin"
  grep -q '^vtserver:' "$root/etc/passwd" || fail "no user vtserver"
  # What using it leaves behind: the key's credentials, its memory, the
  # runtime folders, the units enabled.
  printf 'VTKEY_ID=PKG\nVTKEY_CODE=1\n' > "$root/etc/vtserver/vtkeyd.env"
  printf 'Port=4955\n' > "$root/etc/vtserver/vtserver.conf"
  mkdir -p "$root/var/lib/vtkeyd" "$root/run/vtserver/b" "$root/run/vtkey"
  printf 'memory' > "$root/var/lib/vtkeyd/memory"
  touch "$root/run/vtserver/control" "$root/run/vtserver/b/control"
  printf 'VTKEY_ID=PKGB\nVTKEY_CODE=2\n' > "$root/etc/vtserver/vtkeyd-b.env"
  printf 'Port=4957\n' > "$root/etc/vtserver/b.conf"
  mkdir -p "$root/var/lib/vtkeyd-b" "$root/run/vtserver/b" "$root/run/vtkey-b"
  systemctl --root="$root" enable vtserverd.service vtkeyd.service vtserverd@b.service \
    vtkeyd@b.service 2> /dev/null
  wants=$root/etc/systemd/system/multi-user.target.wants
  for unit in vtserverd.service vtserverd@b.service vtkeyd@b.service; do
    [ -L "$wants/$unit" ] || fail "$unit was not enabled"
  done
  "${dpkg[@]}" --purge vtserverd > "$work/dpkg.log" 2>&1 || fail "purge: $(cat "$work/dpkg.log")"
  echo "left in the scratch root after the purge (dpkg's records aside):"
  (cd "$root" && find . -mindepth 1 -not -path './var/lib/dpkg/*' | sort | sed 's/^/  /')
  # The users stay (files elsewhere may belong to them), and dpkg's own
  # records; empty folders of systemd's own may stay too.
  left=$(cd "$root" && find . -mindepth 1 -not -type d \
    -not -path './var/lib/dpkg/*' -not -path './etc/.pwd.lock' \
    -not -path './etc/passwd*' -not -path './etc/group*' -not -path './etc/shadow*' \
    -not -path './etc/gshadow*' | sort)
  for folder in etc/vtserver var/lib/vtkeyd var/lib/vtkeyd-b run/vtserver run/vtkey run/vtkey-b usr; do
    [ -e "$root/$folder" ] && left="$left ./$folder"
  done
  [ -z "$left" ] || fail "left after purge: $(echo $left)"
  ;;
stop)
  # The prerm as dpkg runs it at removal on a machine with systemd: in a
  # mount namespace of its own whose /run has systemd's folder, with the
  # helpers it calls replaced by ones that write down their arguments.
  command -v unshare > /dev/null && unshare -rm true 2> /dev/null ||
    { echo "no mount namespace of our own"; exit 77; }
  mkdir "$work/bin"
  for helper in deb-systemd-invoke deb-systemd-helper systemctl; do
    printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\n' "$helper" "$work" > "$work/bin/$helper"
    chmod +x "$work/bin/$helper"
  done
  dpkg-deb -I "$(deb vtserverd)" prerm > "$work/prerm"
  chmod +x "$work/prerm"
  env -u DPKG_ROOT PATH="$work/bin:$PATH" unshare -rm sh -c \
    'mount -t tmpfs vt-run /run && mkdir -p /run/systemd/system && exec "$0" remove' \
    "$work/prerm" || fail "prerm remove failed"
  echo "prerm remove calls:"; sed 's/^/  /' "$work/calls"
  grep -qx 'deb-systemd-invoke stop vtserver.target' "$work/calls" ||
    fail "the removal does not stop vtserver.target"
  grep -q "^deb-systemd-invoke stop .*vtserverd.service" "$work/calls" ||
    fail "the removal does not stop vtserverd.service"
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
