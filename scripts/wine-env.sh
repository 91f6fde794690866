# Sourced by the scripts that run programs under Wine: a prefix of the
# project's own, created on first use, quiet and without installer prompts.
# The volume serial of C: is fixed (Wine reads drive_c/.windows-serial when
# its wineserver starts) so that tests can expect it.
export WINEPREFIX="${CORVELL_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/corvell/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEARCH=win32
export CORVELL_WINE_SERIAL="${CORVELL_WINE_SERIAL:-C0DE1234}"

corvell_wine_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: creating prefix $WINEPREFIX (first run only)" >&2
    mkdir -p "$WINEPREFIX"
    wineboot -u >/dev/null 2>&1 || true
    wineserver -w || true
  fi
  local serial_file="$WINEPREFIX/drive_c/.windows-serial"
  if [ "$(cat "$serial_file" 2>/dev/null)" != "$CORVELL_WINE_SERIAL" ]; then
    printf '%s\n' "$CORVELL_WINE_SERIAL" > "$serial_file"
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
}
corvell_wine_prefix
# Keep one wineserver alive across the many short Wine runs of a test session:
# a client that connects just as an idle server shuts down fails with
# "Connection reset by peer". It ends by itself 30 s after the last client.
wineserver -p30 2>/dev/null || true
