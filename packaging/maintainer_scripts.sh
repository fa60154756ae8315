#!/bin/sh
# Writes the vtserverd package's maintainer scripts into OUT_DIR: ours
# (packaging/vtserverd.*, each with a #DEBHELPER# line) completed by
# dh_installsystemd's snippets for UNIT_FILEs, exactly as a debian/ build
# would: stop the units before removal, forget their enablement on purge,
# reload systemd.
# Usage: maintainer_scripts.sh SOURCE_DIR OUT_DIR UNIT_FILE...
set -eu
src=$1
out=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/debian/vtserverd/lib/systemd/system" "$out"
units=
for unit; do
  cp "$unit" "$work/debian/vtserverd/lib/systemd/system/"
  case $unit in *@.service) ;; *) units="$units $(basename "$unit")" ;; esac
done
cat > "$work/debian/control" << 'END'
Source: vtserver
Maintainer: VTServer maintainers <maintainers@users.noreply.c-seed-eee1ad2a.example>
Build-Depends: debhelper-compat (= 13)

Package: vtserverd
Architecture: any
Description: scratch package for the maintainer scripts
 Only its maintainer scripts are used.
END
for script in preinst postinst prerm postrm; do
  [ -f "$src/vtserverd.$script" ] && cp "$src/vtserverd.$script" "$work/debian/vtserverd.$script"
done
# The units are not enabled by the package: the key's credentials come first.
# shellcheck disable=SC2086
(cd "$work" && dh_installsystemd -pvtserverd --no-enable $units && dh_installdeb -pvtserverd)
for script in preinst postinst prerm postrm; do
  if [ -f "$work/debian/vtserverd/DEBIAN/$script" ]; then
    cp "$work/debian/vtserverd/DEBIAN/$script" "$out/$script"
  fi
done
