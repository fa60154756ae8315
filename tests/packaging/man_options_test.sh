#!/usr/bin/env bash
# Every long option a program's --help lists is described in its manual
# page's OPTIONS section, and the page describes no option the program lacks.
# Usage: man_options_test.sh DOCS_DIR PROGRAM:PAGE...
set -euo pipefail
docs=$1; shift
status=0
for entry in "$@"; do
  program=${entry%%:*}
  page=$docs/${entry#*:}.scd
  help_options=$(timeout 10 "$program" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u)
  # Option lines of the page: "*--name* _VALUE_" or "*-h*, *--help*".
  page_options=$(sed -n '/^# OPTIONS/,/^# /p' "$page" | grep '^\*-' |
    grep -o -- '\*--[a-z][a-z0-9-]*\*' | tr -d '*' | sort -u)
  missing=$(comm -23 <(echo "$help_options") <(echo "$page_options"))
  extra=$(comm -13 <(echo "$help_options") <(echo "$page_options"))
  if [ -n "$missing" ]; then
    echo "FAIL: $(basename "$page") lacks $(echo $missing) of $(basename "$program") --help"
    status=1
  fi
  if [ -n "$extra" ]; then
    echo "FAIL: $(basename "$page") describes $(echo $extra), which $(basename "$program") lacks"
    status=1
  fi
done
exit $status
