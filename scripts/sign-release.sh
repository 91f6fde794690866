#!/usr/bin/env bash
# sign-release.sh UNSIGNED_ZIP SIGNED_ZIP
#
# Signs every .dll and .exe of a release archive (the host archive's
# bin/Corvell.dll and bin/corvell.exe, the C library archive's
# x86/bin/libcorvell-1.dll and x64/bin/libcorvell-1.dll) with osslsigncode
# (Authenticode, SHA-256) and writes the archive again with the signed files
# and a new SHA256SUMS; everything else, the members' order and times
# included, stays as it was. scripts/release.sh calls it when it is given a
# certificate; it can also sign an archive built elsewhere.
#
# The certificate and key, never kept in the repository:
#   CORVELL_SIGN_CERT           the certificate (PEM; with its chain, if any)
#   CORVELL_SIGN_KEY            its private key (PEM)
#   CORVELL_SIGN_PASS_FILE      optional: a file holding the key's passphrase
#   CORVELL_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamp server, so
#                               the signature outlives the certificate
#
# After signing, each file's signature must cover it: the message digest
# that the signature holds equals the digest osslsigncode computes from the
# file.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -ne 2 ]; then
  echo "usage: sign-release.sh UNSIGNED_ZIP SIGNED_ZIP" >&2
  exit 2
fi
unsigned="$1" signed="$2"
: "${CORVELL_SIGN_CERT:?set CORVELL_SIGN_CERT to the certificate file (PEM)}"
: "${CORVELL_SIGN_KEY:?set CORVELL_SIGN_KEY to the private key file (PEM)}"
for f in "$CORVELL_SIGN_CERT" "$CORVELL_SIGN_KEY" ${CORVELL_SIGN_PASS_FILE:+"$CORVELL_SIGN_PASS_FILE"}; do
  [ -r "$f" ] || { echo "sign-release: cannot read $f" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/corvell-sign.XXXXXX")"
trap 'rm -rf "$work"' EXIT
python3 -m zipfile -e "$unsigned" "$work/files"
top="$(find "$work/files" -mindepth 1 -maxdepth 1 -type d)"
epoch="$(python3 "$root/cmake/release_tool.py" zip-epoch "$unsigned")"

options=(-certs "$CORVELL_SIGN_CERT" -key "$CORVELL_SIGN_KEY" -h sha256 -n "Corvell")
[ -n "${CORVELL_SIGN_PASS_FILE:-}" ] && options+=(-readpass "$CORVELL_SIGN_PASS_FILE")
[ -n "${CORVELL_SIGN_TIMESTAMP_URL:-}" ] && options+=(-ts "$CORVELL_SIGN_TIMESTAMP_URL")

mapfile -t signed_files < <(cd "$top" && find . -type f \( -name '*.dll' -o -name '*.exe' \) | sed 's|^\./||' | LC_ALL=C sort)
[ "${#signed_files[@]}" -gt 0 ] || { echo "sign-release: no .dll or .exe in $unsigned" >&2; exit 1; }
for name in "${signed_files[@]}"; do
  file="$top/$name"
  osslsigncode sign "${options[@]}" -in "$file" -out "$file.signed" >/dev/null
  mv "$file.signed" "$file"
  report="$(osslsigncode verify -in "$file" -CAfile "$CORVELL_SIGN_CERT" 2>&1 || true)"
  current="$(printf '%s\n' "$report" | sed -n 's/^Current message digest *: *\([0-9A-F]*\).*/\1/p' | head -n 1)"
  computed="$(printf '%s\n' "$report" | sed -n 's/^Calculated message digest *: *\([0-9A-F]*\).*/\1/p' | head -n 1)"
  if [ -z "$current" ] || [ "$current" != "$computed" ]; then
    printf '%s\n' "$report" >&2
    echo "sign-release: the signature of $name does not cover the file" >&2
    exit 1
  fi
  echo "sign-release: signed $name (SHA-256 digest $current)"
done
python3 "$root/cmake/release_tool.py" archive --epoch "$epoch" "$top" "$signed"
echo "sign-release: wrote $signed"
