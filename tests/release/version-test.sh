#!/usr/bin/env bash
# version-test.sh ZIP VERSION_CHECK_EXE VERSION DLL_DESCRIPTION EXE_DESCRIPTION COPYRIGHT COMMIT
#
# Reads the version resources of the archive's Corvell.dll and corvell.exe
# under Wine with GetFileVersionInfoA/VerQueryValueA and holds them against
# the project's version from CMake and the commit the build was made from
# (Comments, and the archive's COMMIT file); `corvell.exe --version` must
# say the version too.
. "$(dirname "$0")/release-lib.sh"
zip="$1" check="$2" version="$3" dll_description="$4" exe_description="$5" copyright="$6" commit="$7"
release_unpack "$zip"
cp "$check" "$work/version_check.exe"
release_wine_ready

run() { bash "$project_root/scripts/run-wine-test.sh" "$work/version_check.exe" "$@"; }
status=0
run "$top/bin/Corvell.dll" "Fixed=$version.0" FileType=DLL \
  "FileVersion=$version" "ProductVersion=$version" "FileDescription=$dll_description" \
  InternalName=Corvell OriginalFilename=Corvell.dll ProductName=Corvell \
  "LegalCopyright=$copyright" "Comments=Built from commit $commit" || status=1
run "$top/bin/corvell.exe" "Fixed=$version.0" FileType=APP \
  "FileVersion=$version" "ProductVersion=$version" "FileDescription=$exe_description" \
  InternalName=corvell OriginalFilename=corvell.exe ProductName=Corvell \
  "LegalCopyright=$copyright" "Comments=Built from commit $commit" || status=1
if [ "$(cat "$top/COMMIT")" = "$commit" ]; then
  echo "ok   COMMIT: $commit"
else
  echo "FAIL COMMIT: got '$(cat "$top/COMMIT")', want '$commit'"
  status=1
fi

said="$(wine "$top/bin/corvell.exe" --version 2>&1 | tr -d '\r')"
if [ "$said" = "corvell $version" ]; then
  echo "ok   corvell.exe --version: $said"
else
  echo "FAIL corvell.exe --version: got '$said', want 'corvell $version'"
  status=1
fi
exit $status
