#!/usr/bin/env bash
# The packaged alerting rules checked by Prometheus's own tool: the file is
# valid (promtool check rules) and its unit tests pass (promtool test rules).
#   alert_rules_test.sh RULES_FILE RULES_TEST_FILE
set -euo pipefail
rules=$1
tests=$2
command -v promtool > /dev/null || { echo "promtool not found: install the prometheus package"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The test file names the rules file beside it.
cp "$rules" "$work/vtserver-rules.yml"
cp "$tests" "$work/vtserver_rules_test.yml"
cd "$work"
promtool check rules vtserver-rules.yml
promtool test rules vtserver_rules_test.yml
