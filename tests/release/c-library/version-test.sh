#!/usr/bin/env bash
# version-test.sh ZIP VERSION_CHECK_EXE VERSION DESCRIPTION COPYRIGHT COMMIT
#
# Reads the version resource of each libcorvell-1.dll of the C library's
# archive under Wine with GetFileVersionInfoA/VerQueryValueA (the 32-bit
# version_check of tests/release reads the x64 file's as a data file, as
# Explorer does) and holds it against the project's version, the file's
# names and the commit the build was made from.
. "$(dirname "$0")/../release-lib.sh"
zip="$1" check="$2" version="$3" description="$4" copyright="$5" commit="$6"
release_unpack "$zip"
cp "$check" "$work/version_check.exe"
release_wine_ready
status=0
for arch in x86 x64; do
  echo "== $arch/bin/libcorvell-1.dll"
  bash "$project_root/scripts/run-wine-test.sh" "$work/version_check.exe" "$top/$arch/bin/libcorvell-1.dll" \
    "Fixed=$version.0" FileType=DLL "FileVersion=$version" "ProductVersion=$version" \
    "FileDescription=$description" InternalName=libcorvell-1 OriginalFilename=libcorvell-1.dll \
    ProductName=Corvell "LegalCopyright=$copyright" "Comments=Built from commit $commit" || status=1
done
exit $status
