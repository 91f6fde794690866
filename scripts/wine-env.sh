# Sourced by the scripts that run programs under Wine: a prefix of the
# project's own, created on first use, quiet and without installer prompts.
# The volume serial of C: is fixed (Wine reads drive_c/.windows-serial when
# its wineserver starts) so that tests can expect it.
#
# Source it in the environment the programs will run in (the same DISPLAY):
# the prefix's desktop process starts here and keeps the display it found.
export WINEPREFIX="${CORVELL_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/corvell/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEARCH=win32
export CORVELL_WINE_SERIAL="${CORVELL_WINE_SERIAL:-C0DE1234}"

# Creates the prefix and writes its serial, under a lock, so that scripts
# that start at the same time (parallel tests) do it once.
corvell_wine_prefix() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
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
  ) 9>"$WINEPREFIX.lock"
}
corvell_wine_prefix
# Starts the prefix's wineserver and its own processes (services, the
# desktop), with no output of ours. The server is kept alive across the many
# short Wine runs of a test session (a client that connects just as an idle
# server shuts down fails with "Connection reset by peer"); it ends by itself
# 30 s after the last client. The prefix's processes outlive the program that
# starts them and keep its standard output and error, so a first program run
# through a pipe would hold that pipe open until the server ends: started
# here, they hold nothing. Once they run, this costs a tenth of a second.
corvell_wine_start() {
  wineserver -p30 </dev/null >/dev/null 2>&1 || true
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# Ends the prefix's wineserver and everything in it, and starts them again
# in this environment: for a session that needs its own display.
corvell_wine_restart() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  corvell_wine_start
}

corvell_wine_start
