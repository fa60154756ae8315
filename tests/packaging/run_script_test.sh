#!/usr/bin/env bash
# scripts/run.sh builds every program the README runs from build/release,
# and a headless run installs neither Qt nor X.
# Usage: run_script_test.sh SOURCE_DIR
set -euo pipefail
src=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
targets=$(sed -n 's/^targets=(\(.*\))$/\1/p' "$src/scripts/run.sh")
[ -n "$targets" ] || fail "no targets line in scripts/run.sh"
for program in $(grep -o 'build/release/[a-z]*/[a-z]*' "$src/README.md" | sed 's|.*/||' | sort -u); do
  [ "$program" = vtserver ] && continue  # the desktop program: scripts/run.sh --desktop
  [[ " $targets " == *" $program "* ]] || fail "the README runs $program, which scripts/run.sh does not build"
done
headless=$(VT_DEPS_LIST=1 "$src/scripts/deps.sh" --headless)
grep -Eq 'qt|xvfb|xauth|gtest' <<< "$headless" && fail "a headless run installs: $(echo $headless)"
grep -q libsystemd-dev <<< "$headless" || fail "the headless list lacks what vtserverd needs"
echo "run.sh builds: $targets"
