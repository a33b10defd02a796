#!/usr/bin/env bash
# Builds what the Windows cross build links against, once per machine: Qt's base module for
# mingw-w64 from Debian's own source package (the same version as the Linux build), libjpeg-turbo
# from Debian's source and GoogleTest from /usr/src/googletest, all with our mingw toolchain file.
# The result is cached under ~/.cache/miravel/windows/, keyed by the Qt version and the content of
# this script and the toolchain file; `current` points at the finished prefix.
# Prints the prefix on its last line. Usage: scripts/windows-toolchain.sh [--print-prefix]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
jobs=${MIRAVEL_TOOLCHAIN_JOBS:-8}
cache=${MIRAVEL_CACHE:-$HOME/.cache/miravel}/windows

bash "$here/deps.sh" debian-packages-windows.txt

qt_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
jpeg_version=$(dpkg-query -W -f='${source:Version}' libjpeg62-turbo-dev)
gtest_version=$(dpkg-query -W -f='${source:Version}' googletest)
key=$(cat "$here/windows-toolchain.sh" "$root/cmake/mingw-w64-x86_64.cmake" |
      { cat; echo "$qt_version $jpeg_version $gtest_version"; } | sha256sum | cut -c1-16)
prefix=$cache/qt-${qt_version%%+*}-$key

if [ -f "$prefix/.complete" ]; then
    ln -sfn "$prefix" "$cache/current"
    echo "$prefix"
    exit 0
fi

work=$cache/work-$key
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"
# The prefix carries its own copy of the toolchain file, so it never depends on a checkout.
cp "$root/cmake/mingw-w64-x86_64.cmake" "$prefix/mingw-w64-x86_64.cmake"
toolchain=$prefix/mingw-w64-x86_64.cmake
start=$(date +%s)

# Debian's source packages need a deb-src entry: mirror the machine's own Debian sources.
if ! apt-get source --print-uris qt6-base >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "Source packages are not available: add a deb-src entry for Debian 12 (as root this script does it)." >&2
        exit 1
    fi
    src_list=/etc/apt/sources.list.d/miravel-deb-src.sources
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -n 's/^Types:.*\bdeb\b.*/Types: deb-src/;p' /etc/apt/sources.list.d/debian.sources > "$src_list"
    else
        grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > "${src_list%.sources}.list"
    fi
    apt-get -o DPkg::Lock::Timeout=900 update -qq
fi

cd "$work"
apt-get source -qq --download-only "qt6-base=$qt_version" "libjpeg-turbo=$jpeg_version" >/dev/null 2>&1 ||
    apt-get source -qq --download-only "qt6-base=$qt_version" "libjpeg-turbo=$jpeg_version"
dpkg-source -x "$(ls qt6-base_*.dsc)" qtbase >/dev/null
dpkg-source -x "$(ls libjpeg-turbo_*.dsc)" libjpeg-turbo >/dev/null

common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain"
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix")

echo "== libjpeg-turbo for Windows ==" >&2
cmake -S libjpeg-turbo -B build-jpeg "${common[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
      -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF -DREQUIRE_SIMD=ON >/dev/null
cmake --build build-jpeg -j "$jobs" >/dev/null
cmake --install build-jpeg >/dev/null

echo "== GoogleTest for Windows ==" >&2
cmake -S /usr/src/googletest -B build-gtest "${common[@]}" -DBUILD_SHARED_LIBS=OFF >/dev/null
cmake --build build-gtest -j "$jobs" >/dev/null
cmake --install build-gtest >/dev/null

echo "== Qt $qt_version base for Windows ==" >&2
# Debian's source lacks the wintab header, hence no tablet events. Without OpenGL the Windows
# platform plugin does not compile in this version, so OpenGL stays on (dynamic OpenGL).
# No JIT for regular expressions: its per-thread stack is a thread_local whose destructor, under
# mingw-w64's emulated TLS, runs on freed memory when a thread that matched one ends (a crash
# at the end of every worker thread that loaded a picture through Qt). The Direct2D feature
# stays on: without it Qt's print support does not link in this version.
cmake -S qtbase -B build-qt "${common[@]}" \
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
      -DFEATURE_tabletevent=OFF -DFEATURE_opengl_dynamic=ON -DCMAKE_C_FLAGS=-DPCRE2_DISABLE_JIT \
      -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_xml=OFF \
      -DFEATURE_concurrent=OFF -DFEATURE_testlib=ON -DFEATURE_printsupport=ON \
      -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
      -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
      -DFEATURE_vulkan=OFF -DFEATURE_androiddeployqt=OFF \
      >"$work/qt-configure.log" 2>&1 || { tail -40 "$work/qt-configure.log" >&2; exit 1; }
cmake --build build-qt -j "$jobs" >"$work/qt-build.log" 2>&1 || { tail -60 "$work/qt-build.log" >&2; exit 1; }
cmake --install build-qt >/dev/null

echo "$(( $(date +%s) - start ))" > "$prefix/.build-seconds"
touch "$prefix/.complete"
ln -sfn "$prefix" "$cache/current"
cd / && rm -rf "$work"
echo "Windows toolchain built in $(cat "$prefix/.build-seconds") s" >&2
echo "$prefix"
