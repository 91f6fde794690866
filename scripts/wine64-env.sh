# Sourced by the scripts that run 64-bit Windows programs (the win64 tree's
# C library tests) under 64-bit Wine, Debian's wine64: a prefix of the
# project's own, apart from the 32-bit one, created on first use, quiet and
# without installer prompts. Run programs with "$CORVELL_WINE64" PROGRAM.
export WINEPREFIX="${CORVELL_WINEPREFIX64:-${XDG_CACHE_HOME:-$HOME/.cache}/corvell/wineprefix64}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEARCH=win64
export CORVELL_WINE64="${CORVELL_WINE64:-/usr/lib/wine/wine64}"
export WINELOADER="$CORVELL_WINE64"

if [ ! -x "$CORVELL_WINE64" ]; then
  echo "wine64: $CORVELL_WINE64 is missing (install Debian's wine64: scripts/setup.sh)" >&2
  return 1 2>/dev/null || exit 1
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine64: creating prefix $WINEPREFIX (first run only)" >&2
  mkdir -p "$WINEPREFIX"
  "$CORVELL_WINE64" wineboot.exe -u >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
fi
# One wineserver for the session's many short runs; it ends by itself 30 s
# after the last client. The prefix's own processes (services.exe and the
# rest), which live as long as the server, start here with no terminal or
# pipe of the caller's, so that a pipeline around a test program ends when
# the program does.
wineserver -p30 </dev/null >/dev/null 2>&1 || true
"$CORVELL_WINE64" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
