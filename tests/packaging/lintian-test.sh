#!/usr/bin/env bash
# Runs lintian on the Debian packages of DEB_DIR: no error and no warning may
# be reported (a tag that is wrong for these packages has an override in
# debian/, with its reason). The tags it prints, information ones included,
# are the build's record.
#
#   lintian-test.sh DEB_DIR
set -euo pipefail
debs="$(cd "${1:?usage: lintian-test.sh DEB_DIR}" && pwd)"
rc=0
report="$(lintian --display-info --fail-on error,warning --show-overrides "$debs"/*.deb 2>&1)" || rc=$?
printf '%s\n' "$report" | grep -v -e '^N:' -e 'root privileges' || true
if [ $rc -ne 0 ]; then
  echo "FAIL: lintian reports errors or warnings (exit status $rc)"
  exit 1
fi
echo "ok   lintian: no errors, no warnings"
