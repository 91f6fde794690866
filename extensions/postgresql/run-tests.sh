#!/usr/bin/env bash
# The corvell extension's tests: pg_regress on sql/ against expected/, run
# against a throw-away server with the extension installed (server.sh: a
# copy of the server tree, a Unix socket in a temporary folder only, the
# postgres user when run as root; stopped and removed by the trap). The case
# file is answered by the Python package built against the same tree.
# Then kill-test.sh kills the migration mid-way and resumes it.
#
#   extensions/postgresql/run-tests.sh NATIVE_BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:?usage: run-tests.sh NATIVE_BUILD_DIR}" && pwd)"
python="${CORVELL_PYTHON:-/usr/bin/python3}"
# shellcheck source=extensions/postgresql/server.sh
. "$here/server.sh"
trap corvell_pg_stop EXIT
corvell_pg_start "$build" max_worker_processes=8 max_parallel_workers=8
work="$CORVELL_PG_WORK"
# The installed module stands alone: it needs only libc, has no run path
# into a build tree, and exports none of the library's symbols.
"$root/extensions/check-module.sh" "$CORVELL_PG_MODULE" 'corvell_pg_|pg_finfo_corvell_pg_|Pg_magic_func'

# The migration of docs/databases.md is the one the test runs.
"$python" - "$root/docs/databases.md" "$here/sql/migration.sql" <<'PY'
import sys
doc, test = (open(p, encoding="utf-8").read() for p in sys.argv[1:])
shown = doc[doc.index("    CREATE PROCEDURE"):doc.index("    END $$;") + len("    END $$;")]
run = test[test.index("CREATE PROCEDURE"):test.index("END $$;") + len("END $$;")]
if "\n".join(line[4:] for line in shown.split("\n")) != run:
    sys.exit("docs/databases.md shows another migration procedure than sql/migration.sql runs")
PY

"$root/python/build-package.sh" "$build" "$work/packages"
PYTHONPATH="$work/packages" "$python" "$root/tests/databases/make_cases.py" "$work/cases.tsv"
chmod 644 "$work/cases.tsv"

status=0
CORVELL_CASES="$work/cases.tsv" "$("$CORVELL_PG_CONFIG" --pkglibdir)/pgxs/src/test/regress/pg_regress" \
  --inputdir="$here" --outputdir="$work/out" --bindir="$CORVELL_PG_BIN" \
  --host="$CORVELL_PG_SOCKET" --user=postgres --dbname=corvell_regression \
  corvell parallel cases migration || status=$?
if [ "$status" -ne 0 ] && [ -e "$work/out/regression.diffs" ]; then
  cat "$work/out/regression.diffs"
fi
# The same migration killed with SIGKILL mid-way, then resumed: last, since
# the server restarts all of its backends after the kill.
# shellcheck source=extensions/postgresql/kill-test.sh
. "$here/kill-test.sh"
corvell_kill_test || { echo "the kill test failed" >&2; status=1; }
# CORVELL_KEEP_RESULTS=DIR keeps pg_regress's results (to update expected/).
if [ -n "${CORVELL_KEEP_RESULTS:-}" ]; then
  mkdir -p "$CORVELL_KEEP_RESULTS" && cp -r "$work/out/." "$CORVELL_KEEP_RESULTS/"
fi
exit "$status"
