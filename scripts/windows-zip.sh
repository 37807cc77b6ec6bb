#!/usr/bin/env bash
# The Windows download, made on Debian: Qt for Windows from scripts/windows-qt.sh (built once,
# then reused), the program cross-built with mingw-w64, lumatrak-<version>-win64.zip and the
# installer made by NSIS from the same files, lumatrak-<version>-win64-setup.exe.
#   scripts/windows-zip.sh      build in build-windows/qt/; prints the installer's path and the
#                               zip's (the last two lines)
# LUMATRAK_WINDOWS_TESTS=OFF leaves the Windows tests out of the build.
source "$(dirname "$0")/common.sh"

# icoutils and netpbm make the program's icon, nsis the installer, unzip unpacks the zip for it.
install_packages g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 doctest-dev cmake ninja-build \
                 qt6-base-dev qt6-base-dev-tools icoutils netpbm nsis unzip
qt=$(bash "$ROOT/scripts/windows-qt.sh" | tail -n 1)
dir="$ROOT/build-windows/qt"
build "$dir" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DLUMATRAK_WITH_QT=ON -DLUMATRAK_BUILD_BENCH=OFF \
      -DLUMATRAK_BUILD_TESTS="${LUMATRAK_WINDOWS_TESTS:-ON}" >&2
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
rm -f "$dir/lumatrak-$version-win64.zip"
(cd "$dir" && cpack --config CPackConfig.cmake -B "$dir" >&2)
zip="$dir/lumatrak-$version-win64.zip"
[ -f "$zip" ] || { echo "no $zip" >&2; exit 1; }

# The installer: the zip's files, each listed for the install and for the removal.
stage="$dir/installer"
rm -rf "$stage"
mkdir -p "$stage"
unzip -q "$zip" -d "$stage"
files="$stage/lumatrak-$version-win64"
winname() { local name=${1#"$files"}; name=${name#/}; echo "${name//\//\\}"; }
{
    find "$files" -type d | sort | while read -r folder; do
        sub=$(winname "$folder")
        echo "SetOutPath \"\$INSTDIR${sub:+\\$sub}\""
        find "$folder" -maxdepth 1 -type f | sort | while read -r file; do echo "File \"$file\""; done
    done
} >"$stage/files.nsh"
{
    find "$files" -type f | sort | while read -r file; do echo "Delete \"\$INSTDIR\\$(winname "$file")\""; done
    # Deepest folders first, each only when empty.
    find "$files" -mindepth 1 -type d | sort -r | while read -r folder; do echo "RMDir \"\$INSTDIR\\$(winname "$folder")\""; done
} >"$stage/removals.nsh"
# The setup's own version information wants four numbers.
IFS=. read -r major minor patch tweak <<<"$version"
setup="$dir/lumatrak-$version-win64-setup.exe"
rm -f "$setup"
makensis -V2 -NOCD -DVERSION="$version" -DVERSION4="${major:-0}.${minor:-0}.${patch:-0}.${tweak:-0}" \
    -DPUBLISHER="The Lumatrak developers" -DSOURCE="$files" \
    -DICON="$dir/windows/lumatrak.ico" -DSIZE_KB="$(du -sk "$files" | cut -f1)" \
    -DFILES="$stage/files.nsh" -DREMOVALS="$stage/removals.nsh" -DOUTFILE="$setup" \
    "$ROOT/cmake/windows/installer.nsi" >&2
[ -f "$setup" ] || { echo "no $setup" >&2; exit 1; }
echo "$setup"
echo "$zip"
