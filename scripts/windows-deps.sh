#!/usr/bin/env bash
# Builds the libraries of the core for 64-bit Windows (mingw-w64), static, into a cache
# outside the repository, and prints that prefix (include/, lib/, lib/cmake/, lib/pkgconfig/)
# as its only line on standard output; everything else goes to standard error.
#
#   scripts/windows-deps.sh            build what is missing, print the prefix
#
# Every library is the version the Linux build links: the installed Debian -dev package
# names its source package and upstream version, and that source package is fetched from
# the system's own Debian mirror through a private apt configuration (the system's apt
# sources, lists and cache are never touched), unpacked with its Debian patches and built
# with the toolchain file. zlib is Debian's mingw-w64 build (libz-mingw-w64-dev); GoogleTest
# is the source tree that libgtest-dev installs; nlohmann-json comes as the headers and CMake
# files of its -dev package; cpp-httplib as the single header of its source package (the
# -dev package's header is the split one, whose body is a Linux shared library).
#
# The prefix is ${XDG_CACHE_HOME:-$HOME/.cache}/velk-windows-deps/<key>, the key a hash of
# the versions, this script, the toolchain file and the compiler: a second run finds it
# complete and returns at once. Downloaded sources stay in .../velk-windows-deps/sources.
# Needs the packages of scripts/setup.sh (mingw-w64 -posix compilers, nasm, dpkg-dev).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
toolchain="$repo/cmake/toolchains/x86_64-w64-mingw32.cmake"
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/velk-windows-deps"
jobs=2
started=$SECONDS

say() { echo "windows-deps: $*" >&2; }
fail() {
  say "error: $*"
  exit 1
}

# "<source package> <source version>" of an installed binary package.
installed_source() {
  dpkg-query -W -f='${source:Package} ${source:Version}' "$1" 2>/dev/null ||
    fail "$1 is not installed (scripts/setup.sh installs it)"
}

# 1:1.10.0+ds-0.4 -> 1.10.0+ds (no epoch, no Debian revision).
upstream_of() {
  local version=${1#*:}
  echo "${version%-*}"
}

# The Linux build's libraries, by the -dev package that brings each.
declare -A dev_package=(
  [xz-utils]=liblzma-dev [libzstd]=libzstd-dev [libdeflate]=libdeflate-dev [libisal]=libisal-dev
  [yaml-cpp]=libyaml-cpp-dev [fmtlib]=libfmt-dev [spdlog]=libspdlog-dev
  [cpp-httplib]=libcpp-httplib-dev [bzip2]=libbz2-dev
)
source_packages=(xz-utils libzstd libdeflate libisal bzip2 yaml-cpp fmtlib spdlog cpp-httplib)
declare -A wanted_upstream
pins=""
for source in "${source_packages[@]}"; do
  read -r name version <<<"$(installed_source "${dev_package[$source]}")"
  [[ "$name" == "$source" ]] || fail "${dev_package[$source]} comes from $name, not $source"
  wanted_upstream[$source]=$(upstream_of "$version")
  pins+="$source ${wanted_upstream[$source]}"$'\n'
done
read -r _ gtest_version <<<"$(installed_source libgtest-dev)"
read -r _ json_version <<<"$(installed_source nlohmann-json3-dev)"
read -r _ zlib_version <<<"$(installed_source libz-mingw-w64-dev)"
pins+="googletest $gtest_version"$'\n'"nlohmann-json3 $json_version"$'\n'"libz-mingw-w64 $zlib_version"$'\n'

for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-ar nasm dpkg-source cmake make; do
  command -v "$tool" >/dev/null || fail "$tool not found (scripts/setup.sh installs it)"
done
compiler=$(x86_64-w64-mingw32-g++-posix --version | head -n1)
key=$( (
  echo "$pins"
  echo "$compiler"
  nasm -v
  cat "$0" "$toolchain"
) | sha256sum | cut -c1-16)
prefix="$cache_root/$key"

mkdir -p "$cache_root"
exec 9>"$cache_root/lock"
flock 9
if [[ -f "$prefix/velk-deps.txt" ]]; then
  say "cached: $prefix ($((SECONDS - started)) s)"
  echo "$prefix"
  exit 0
fi

say "building into $prefix"
rm -rf "$prefix"
work="$cache_root/work-$key"
rm -rf "$work"
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$work"

# --- Sources: the system's Debian mirror as deb-src, in a private apt configuration ---
apt_dir="$cache_root/apt"
mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
debian_sources_as_deb_src() {
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    # deb822: each stanza with Types "deb" again as "deb-src", its other fields kept.
    awk '
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { if (stanza != "" && is_deb) print "Types: deb-src\n" stanza; stanza = ""; is_deb = 0; next }
      /^Types:/ { is_deb = ($0 ~ /(^|[ \t])deb([ \t]|$)/); next }
      /^Enabled:[ \t]*no/ { is_deb = 0 }
      { stanza = stanza $0 "\n" }
      END { if (stanza != "" && is_deb) print "Types: deb-src\n" stanza }
    ' /etc/apt/sources.list.d/debian.sources
  elif [[ -f /etc/apt/sources.list ]]; then
    # One-line form: "deb [options] URI suite components..." (options are dropped).
    awk '$1 == "deb" {
      i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
      comps = ""; for (j = i + 2; j <= NF; j++) comps = comps " " $j
      printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n\n", $i, $(i + 1), comps
    }' /etc/apt/sources.list
  fi
}
debian_sources_as_deb_src >"$apt_dir/parts/debian-src.sources"
[[ -s "$apt_dir/parts/debian-src.sources" ]] || fail "no Debian apt source found on this system"
apt_options=(
  -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root
)
lists_stamp="$apt_dir/lists/velk-updated"
sources_dir="$cache_root/sources"
mkdir -p "$sources_dir"

fetch_lists() {
  say "apt-get update (deb-src, private lists)"
  apt-get -qq "${apt_options[@]}" update >&2 || fail "apt-get update of the source lists failed"
  touch "$lists_stamp"
}

# Downloads the source package whose upstream version is the wanted one: the highest Debian
# revision that the mirror serves (a security revision's files are not always there), and
# prints the .dsc path.
fetch_source() {
  local source=$1 upstream=$2 version dsc
  for dsc in "$sources_dir/${source}_${upstream}"-*.dsc; do
    [[ -f "$dsc" ]] && {
      echo "$dsc"
      return
    }
  done
  [[ -f "$lists_stamp" ]] || fetch_lists
  local versions
  versions=$(apt-cache "${apt_options[@]}" showsrc "$source" 2>/dev/null | sed -n 's/^Version: //p' |
    while read -r version; do [[ "$(upstream_of "$version")" == "$upstream" ]] && echo "$version"; done |
    sort -u -r -V)
  [[ -n "$versions" ]] || fail "the mirror has no source of $source $upstream"
  for version in $versions; do
    if (cd "$sources_dir" && apt-get -qq "${apt_options[@]}" source --download-only "$source=$version" >/dev/null 2>&1); then
      echo "$sources_dir/${source}_${version#*:}.dsc"
      return
    fi
    say "$source $version: not served by the mirror, trying an earlier revision"
  done
  fail "could not download the source of $source $upstream"
}

declare -A source_tree fetched_version
mkdir -p "$work/src"
for source in "${source_packages[@]}"; do
  dsc=$(fetch_source "$source" "${wanted_upstream[$source]}")
  fetched_version[$source]=$(sed -n 's/^Version: //p' "$dsc")
  source_tree[$source]="$work/src/$source"
  dpkg-source --no-check -x "$dsc" "${source_tree[$source]}" >/dev/null
done

# --- Builds ---
cmake_build() {
  local name=$1 source=$2
  shift 2
  local started_at=$SECONDS
  cmake -S "$source" -B "$work/build/$name" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELK_WINDOWS_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF "$@" >"$work/$name.log" 2>&1 &&
    cmake --build "$work/build/$name" -j"$jobs" >>"$work/$name.log" 2>&1 &&
    cmake --install "$work/build/$name" >>"$work/$name.log" 2>&1 ||
    fail "$name failed; its log: $work/$name.log"
  say "built $name ($((SECONDS - started_at)) s)"
}

# Only the library: without getopt_long the xz and xzdec programs are left out.
cmake_build liblzma "${source_tree[xz-utils]}" -DHAVE_GETOPT_LONG=OFF
cmake_build zstd "${source_tree[libzstd]}/build/cmake" \
  -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF
cmake_build yaml-cpp "${source_tree[yaml-cpp]}" \
  -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF -DYAML_BUILD_SHARED_LIBS=OFF
cmake_build fmt "${source_tree[fmtlib]}" -DFMT_TEST=OFF -DFMT_DOC=OFF
# Debian's spdlog source has no bundled fmt; like the Linux package it uses the fmt above.
cmake_build spdlog "${source_tree[spdlog]}" \
  -DSPDLOG_FMT_EXTERNAL=ON -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF -DSPDLOG_BUILD_SHARED=OFF
cmake_build googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

# libdeflate 1.14 and ISA-L build with their own makefiles, which know mingw-w64.
started_at=$SECONDS
make -C "${source_tree[libdeflate]}" -j"$jobs" CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
  libdeflatestatic.lib >"$work/libdeflate.log" 2>&1 || fail "libdeflate failed; its log: $work/libdeflate.log"
cp "${source_tree[libdeflate]}/libdeflate.h" "$prefix/include/"
cp "${source_tree[libdeflate]}/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
sed -e "s|@PREFIX@|$prefix|; s|@INCDIR@|\${prefix}/include|; s|@LIBDIR@|\${prefix}/lib|" \
  -e "s|@VERSION@|${wanted_upstream[libdeflate]}|" "${source_tree[libdeflate]}/libdeflate.pc.in" \
  >"$prefix/lib/pkgconfig/libdeflate.pc"
say "built libdeflate ($((SECONDS - started_at)) s)"

started_at=$SECONDS
make -C "${source_tree[libisal]}" -f Makefile.unx -j"$jobs" arch=mingw CC=x86_64-w64-mingw32-gcc-posix \
  AR=x86_64-w64-mingw32-ar AS=nasm lib >"$work/isa-l.log" 2>&1 || fail "ISA-L failed; its log: $work/isa-l.log"
mkdir -p "$prefix/include/isa-l"
cp "${source_tree[libisal]}"/include/*.h "$prefix/include/isa-l/"
cp "${source_tree[libisal]}/bin/isa-l.a" "$prefix/lib/libisal.a"
sed -e "s|@prefix@|$prefix|; s|@exec_prefix@|\${prefix}|; s|@libdir@|\${prefix}/lib|" \
  -e "s|@includedir@|\${prefix}/include|; s|@VERSION@|${wanted_upstream[libisal]}|" \
  "${source_tree[libisal]}/libisal.pc.in" >"$prefix/lib/pkgconfig/libisal.pc"
say "built ISA-L ($((SECONDS - started_at)) s)"

# libbz2 (the tests' reference compressor for the own bzip2 decoder) has a plain makefile. Its
# header declares functions only with BZ_EXPORT defined on Windows (else pointers for a DLL
# loaded by hand): the library is built with it, and the CMake build defines it for users.
started_at=$SECONDS
make -C "${source_tree[bzip2]}" -j"$jobs" CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
  RANLIB=x86_64-w64-mingw32-ranlib CFLAGS="-Wall -O2 -DBZ_EXPORT" libbz2.a >"$work/bzip2.log" 2>&1 ||
  fail "libbz2 failed; its log: $work/bzip2.log"
cp "${source_tree[bzip2]}/bzlib.h" "$prefix/include/"
cp "${source_tree[bzip2]}/libbz2.a" "$prefix/lib/"
say "built libbz2 ($((SECONDS - started_at)) s)"

# --- Header-only libraries ---
cp -r /usr/include/nlohmann "$prefix/include/"
mkdir -p "$prefix/share/cmake"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
cp "${source_tree[cpp-httplib]}/httplib.h" "$prefix/include/"
cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<EOF
prefix=$prefix
includedir=\${prefix}/include

Name: cpp-httplib
Description: A C++ HTTP/HTTPS server and client library (header only, plain HTTP)
Version: ${wanted_upstream[cpp-httplib]}
Libs: -lws2_32 -lcrypt32
Cflags: -I\${includedir}
EOF

{
  echo "# Libraries of the core built for Windows by scripts/windows-deps.sh"
  for source in "${source_packages[@]}"; do
    echo "$source ${fetched_version[$source]} (Debian source package; Linux build: ${wanted_upstream[$source]})"
  done
  echo "googletest $gtest_version (/usr/src/googletest from libgtest-dev)"
  echo "nlohmann-json3 $json_version (headers and CMake files of nlohmann-json3-dev)"
  echo "libz-mingw-w64 $zlib_version (libz-mingw-w64-dev, in /usr/x86_64-w64-mingw32)"
  echo "compiler: $compiler"
} >"$prefix/velk-deps.txt"
rm -rf "$work"
sed 's/^/windows-deps:   /' "$prefix/velk-deps.txt" >&2
say "done in $((SECONDS - started)) s: $prefix"
echo "$prefix"
