#!/usr/bin/env bash
# signing-test.sh ZIP
#
# Signs a release archive (the host archive or the C library's) the way
# scripts/release.sh does (scripts/sign-release.sh), with a throw-away
# self-signed code-signing certificate made here, and checks the result:
# - `osslsigncode verify` accepts every .dll's and .exe's signature (the
#   certificate as the trusted root) and the digest it holds is the file's;
# - removing the signature gives back the unsigned file byte for byte, so
#   the signed files are the reproducible build plus a signature;
# - the signed archive holds the same files, with SHA256SUMS right;
# - a file changed after signing fails verification;
# - the signed files still run (corvell.exe --version under Wine, where the
#   archive has it).
. "$(dirname "$0")/release-lib.sh"
zip="$1"
release_unpack "$zip"
unsigned_top="$top"
release_wine_ready

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Corvell test signing" \
  -addext "extendedKeyUsage=codeSigning" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
export CORVELL_SIGN_CERT="$work/cert.pem" CORVELL_SIGN_KEY="$work/key.pem"
unset CORVELL_SIGN_PASS_FILE CORVELL_SIGN_TIMESTAMP_URL
bash "$project_root/scripts/sign-release.sh" "$zip" "$work/signed.zip"

python3 -m zipfile -e "$work/signed.zip" "$work/signed"
top="$(find "$work/signed" -mindepth 1 -maxdepth 1 -type d)"
passed=0 failed=0
ok() { echo "ok   $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }

mapfile -t names < <(cd "$top" && find . -type f \( -name '*.dll' -o -name '*.exe' \) | sed 's|^\./||' | LC_ALL=C sort)
[ "${#names[@]}" -gt 0 ] || fail "no .dll or .exe in the signed archive"
for name in "${names[@]}"; do
  file="$top/$name"
  stem="${name//\//_}"
  report="$(osslsigncode verify -in "$file" -CAfile "$work/cert.pem" 2>&1)" && rc=0 || rc=$?
  current="$(printf '%s\n' "$report" | sed -n 's/^Current message digest *: *\([0-9A-F]*\).*/\1/p')"
  computed="$(printf '%s\n' "$report" | sed -n 's/^Calculated message digest *: *\([0-9A-F]*\).*/\1/p')"
  if [ "$rc" -eq 0 ] && printf '%s\n' "$report" | grep -q '^Signature verification: ok' &&
     [ -n "$current" ] && [ "$current" = "$computed" ]; then
    ok "$name: osslsigncode verify: signature ok, digest $current is the file's"
  else
    printf '%s\n' "$report"
    fail "$name: osslsigncode verify"
  fi
  if printf '%s\n' "$report" | grep -q 'Subject: /CN=Corvell test signing'; then
    ok "$name: signed by the test certificate"
  else
    fail "$name: signer"
  fi

  osslsigncode remove-signature -in "$file" -out "$work/$stem.removed" >/dev/null
  if cmp -s "$work/$stem.removed" "$unsigned_top/$name"; then
    ok "$name: without its signature it is the unsigned file, byte for byte"
  else
    fail "$name: without its signature it differs from the unsigned file"
  fi

  cp "$file" "$work/$stem.changed"
  # One byte of the code section, after signing.
  printf '\xCC' | dd of="$work/$stem.changed" bs=1 seek=4096 conv=notrunc status=none
  if osslsigncode verify -in "$work/$stem.changed" -CAfile "$work/cert.pem" >/dev/null 2>&1; then
    fail "$name: a changed file still verifies"
  else
    ok "$name: a byte changed after signing fails verification"
  fi
done

if [ "$(cd "$top" && find . -type f | sort)" = "$(cd "$unsigned_top" && find . -type f | sort)" ] &&
   (cd "$top" && sha256sum --quiet -c SHA256SUMS); then
  ok "the signed archive holds the same files, and its SHA256SUMS is right"
else
  fail "the signed archive's files or SHA256SUMS"
fi
while IFS= read -r name; do
  cmp -s "$top/$name" "$unsigned_top/$name" || fail "$name changed by signing"
done < <(cd "$unsigned_top" && find . -type f ! -name '*.dll' ! -name '*.exe' ! -name SHA256SUMS | sed 's|^\./||')

if [ ! -e "$top/bin/corvell.exe" ]; then
  :
elif [ "$(wine "$top/bin/corvell.exe" --version 2>&1 | tr -d '\r')" = \
     "$(wine "$unsigned_top/bin/corvell.exe" --version 2>&1 | tr -d '\r')" ]; then
  ok "the signed corvell.exe runs"
else
  fail "the signed corvell.exe does not run as the unsigned one does"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
