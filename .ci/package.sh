#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The packaging check: what an application gets from an installed TELKODALib.
#
#   .ci/package.sh            Linux, over build/default: install into a temporary prefix, move
#                             the prefix, run telkoda from it, build examples/ against it with
#                             find_package and the README example with pkg-config, run both;
#                             the Runtime component alone (as the runtime .deb holds it) runs
#                             telkoda bmp info and telkoda sign;
#                             cpack's .tar.gz and .deb files (contents, dependencies, payload);
#                             the project version in every place, and a copy of the tree with
#                             another version to show that it is the only place
#   .ci/package.sh --windows  Windows, over build/mingw: install, cpack's .zip, the DLLs'
#                             imports, examples/ built with MinGW against the unpacked zip and
#                             run under Wine in a fresh prefix
#
# Nothing outside its temporary folder is changed (the build folders get their cpack files).
# Exit status 0 when every check passed, 1 otherwise.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
MODE=linux
[ "${1:-}" = "--windows" ] && MODE=windows
START=$(date +%s)
FAILED=0

log() { printf '[package %3ds] %s\n' "$(($(date +%s) - START))" "$*"; }
die() {
  log "FAILED: $*"
  exit 1
}
pass() { log "PASS  $*"; }
fail() {
  log "FAIL  $*"
  FAILED=1
}
# check DESCRIPTION COMMAND...: a check that passes when the command does.
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
# same DESCRIPTION EXPECTED ACTUAL
same() {
  if [ "$2" = "$3" ]; then
    pass "$1: ${3:-none}"
  else
    fail "$1: expected '$2', got '$3'"
  fi
}
# same_lists DESCRIPTION FILE-EXPECTED FILE-ACTUAL: two sorted lists of names.
same_lists() {
  if diff -u "$2" "$3" >"$WORK/diff.txt"; then
    pass "$1 ($(wc -l <"$3") entries)"
  else
    fail "$1 (- expected, + found):"
    sed -n '3,$p' "$WORK/diff.txt" | grep '^[-+]' | sed 's/^/        /'
  fi
}
# no_path_in DESCRIPTION PATH FILES...: none of the files mentions the path.
no_path_in() {
  local what=$1 path=$2
  shift 2
  local hits
  hits=$(grep -rlF -- "$path" "$@" 2>/dev/null)
  if [ -z "$hits" ]; then
    pass "$what"
  else
    fail "$what: $path is named in"
    printf '        %s\n' $hits
  fi
}

# ---- what the checks need --------------------------------------------------------------------
missing=()
# dpkg-shlibdeps and file for cpack's DEB generator, pkg-config, readelf, and git for the list
# of the tree's files.
for pkg in dpkg-dev file pkgconf binutils git; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if ((${#missing[@]})); then
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
    </dev/null >/dev/null || die "apt-get install ${missing[*]}"
fi

WORK=$(mktemp -d /tmp/telkoda-package.XXXXXX)
cleanup() {
  if [ -n "${WINEPREFIX:-}" ] && [ "${WINEPREFIX#"$WORK"}" != "$WINEPREFIX" ]; then
    /usr/lib/wine/wineserver -k >/dev/null 2>&1
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# The one place of the version: the project() line.
VERSION=$(sed -n 's/^project(TELKODALib VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$VERSION" ] || die "no version in the project() line of CMakeLists.txt"
MAJOR=${VERSION%%.*}
MINOR=$(cut -d. -f2 <<<"$VERSION")
log "project version $VERSION"

# A 3 x 2 BMP of 24 bits, 78 bytes.
make_bmp() {
  {
    printf 'BM\x4e\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00'
    printf '\x28\x00\x00\x00\x03\x00\x00\x00\x02\x00\x00\x00\x01\x00\x18\x00\x00\x00\x00\x00'
    printf '\x18\x00\x00\x00\x13\x0b\x00\x00\x13\x0b\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
    printf '\x00\x00\xff\x00\xff\x00\xff\x00\x00\x00\x00\x00'
    printf '\x00\x00\xff\x00\xff\x00\xff\x00\x00\x00\x00\x00'
  } >"$1"
}

# A copy of examples/ (or of the project folder FROM names) outside the tree: whatever it finds,
# it finds in the prefix it is given.
copy_examples() {
  rm -rf "$1"
  cp -r "${FROM:-$ROOT/examples}" "$1"
}

# The files of a build folder that hold its compile and link lines.
build_lines() {
  echo "$1/compile_commands.json"
  find "$1/CMakeFiles" \( -name link.txt -o -name flags.make -o -name '*.rsp' \)
}

# build_examples DIR WHAT CMAKE-ARGS...: a copy of examples/ configured with the arguments and
# built; no compile or link line may name the source or build tree.
build_examples() {
  local ex=$1 what=$2 name=${FROM:-$ROOT/examples}
  name=${name#"$ROOT"/}/
  shift 2
  copy_examples "$ex"
  if cmake -S "$ex" -B "$ex/build" "$@" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$WORK/ex.log" 2>&1 &&
    cmake --build "$ex/build" -j 6 >>"$WORK/ex.log" 2>&1; then
    pass "$name builds with find_package(TELKODALib) against $what"
  else
    tail -30 "$WORK/ex.log"
    fail "$name builds with find_package(TELKODALib) against $what"
  fi
  no_path_in "the compile and link lines of $name name nothing of the source or build tree" \
    "$ROOT" $(build_lines "$ex/build")
}

# check_host_services WHAT OUTPUT: the meter's lines and the byte count of the 78-byte BMP.
check_host_services() {
  if [[ $2 == *"[app] Meter Limit: 1"*"[app] Progress: 100.00%"*"78 bytes" ]]; then
    pass "$1: progress lines and the bytes read"
  else
    fail "$1: $2"
  fi
}

# check_raster_and_crypt WHAT STATUS OUTPUT
check_raster_and_crypt() {
  if [ "$2" -eq 0 ] && [[ $3 == *"verified: The digital signature is valid."* ]]; then
    pass "$1: BMP read and written, password round trip, signature valid"
  else
    printf '%s\n' "$3" | sed 's/^/        /'
    fail "$1"
  fi
}

# make_stranger DIR: DIR/stranger.p7s, a detached signature over DIR/in.bmp by a signer that no
# store trusts, for the application with its own operator new and delete.
make_stranger() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1/stranger.key" -out "$1/stranger.crt" \
    -days 30 -subj "/CN=Example Stranger" -set_serial 0x5a >/dev/null 2>&1 &&
    openssl cms -sign -binary -in "$1/in.bmp" -signer "$1/stranger.crt" -inkey "$1/stranger.key" \
      -outform DER -out "$1/stranger.p7s" || die "openssl: the stranger's signature"
}

# check_foreign_allocator WHAT STATUS OUTPUT: every step of the program with its own operator
# new and delete passed (an abort is a block freed by an allocator that did not make it).
check_foreign_allocator() {
  if [ "$2" -eq 0 ] && [[ $3 == *"foreign_allocator: every step passed"* ]]; then
    pass "$1: the examples' steps and the error paths with the application's own operator new and delete"
  else
    printf '%s\n' "$3" | sed 's/^/        /'
    fail "$1 (exit status $2)"
  fi
}

# The headers that the examples include, directly or not, from an include folder.
header_closure() {
  local compiler=$1 include=$2
  for source in "$ROOT"/examples/*.cpp; do
    "$compiler" -std=c++17 -MM -I"$include" "$source" || return 1
  done | tr ' \\' '\n\n' | grep -F "$include/" | xargs -n1 basename | sort -u
}

# check_headers COMPILER PREFIX: exactly the headers an application needs, each compiling alone.
check_headers() {
  local compiler=$1 include=$2/include/telkoda bad=()
  header_closure "$compiler" "$include" >"$WORK/headers-needed.txt" ||
    fail "the examples' headers are not all installed"
  (cd "$include" && ls | sort) >"$WORK/headers-installed.txt"
  same_lists "installed headers are exactly those the examples include, directly or not" \
    "$WORK/headers-needed.txt" "$WORK/headers-installed.txt"
  for h in "$include"/*.h; do
    printf '#include "%s"\n' "${h##*/}" |
      "$compiler" -std=c++17 -fsyntax-only -Wall -Wextra -Werror -I"$include" -x c++ - \
        2>/dev/null || bad+=("${h##*/}")
  done
  same "installed headers that do not compile on their own" "" "${bad[*]}"
  check "no Win32 stand-in header is installed" \
    test ! -e "$include/windows.h" -a ! -e "$include/wincrypt.h"
}

# check_version_rule PREFIX [CMAKE ARGS...]: find_package's version rule over the installed
# package, and the imported targets it gives.
check_version_rule() {
  local prefix=$1 probe=$WORK/version-probe
  shift
  mkdir -p "$probe"
  cat >"$probe/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(VersionProbe LANGUAGES NONE)
find_package(TELKODALib ${WANTED} CONFIG)
if(TELKODALib_FOUND)
  foreach(target TELKODALib::TELKODALib TELKODALib::Platform)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "no target ${target}")
    endif()
  endforeach()
  get_target_property(links TELKODALib::TELKODALib INTERFACE_LINK_LIBRARIES)
  get_target_property(includes TELKODALib::TELKODALib INTERFACE_INCLUDE_DIRECTORIES)
  message(STATUS "probe: found ${TELKODALib_VERSION}; links ${links}; includes ${includes}")
else()
  message(STATUS "probe: not found")
endif()
EOF
  local wanted found
  for wanted in "$VERSION" "$MAJOR.0" "$MAJOR" "$((MAJOR + 1)).0" "$MAJOR.$((MINOR + 1))" \
    "$((MAJOR - 1)).9"; do
    rm -rf "$probe/build"
    found=$(cmake -S "$probe" -B "$probe/build" -DWANTED="$wanted" -DCMAKE_PREFIX_PATH="$prefix" \
      "$@" 2>&1 | sed -n 's/^-- probe: //p')
    case $wanted in
      "$VERSION" | "$MAJOR.0" | "$MAJOR")
        if [[ $found == "found $VERSION; links "*TELKODALib::Platform*"; includes $prefix/include/telkoda" ]]; then
          pass "find_package(TELKODALib $wanted): $VERSION with TELKODALib::TELKODALib and TELKODALib::Platform"
        else
          fail "find_package(TELKODALib $wanted): ${found:-configure failed}"
        fi
        ;;
      *) same "find_package(TELKODALib $wanted) refuses $VERSION" "not found" "$found" ;;
    esac
  done
}

# ---------------------------------------------------------------------------------------------
# Linux
# ---------------------------------------------------------------------------------------------

# versions_of PREFIX PACKAGES: "place=version" lines for every place that carries the version.
versions_of() {
  local p=$1 packages=$2 real soname
  real=$(cd "$p/lib" && ls libTELKODALib.so.*.*.* 2>/dev/null | head -1)
  echo "library file=${real#libTELKODALib.so.}"
  soname=$(readelf -d "$p/lib/$real" 2>/dev/null | sed -n 's/.*(SONAME).*\[libTELKODALib\.so\.\(.*\)\]/\1/p')
  echo "SONAME major=$soname"
  echo "CMake version file=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")/\1/p' \
    "$p/lib/cmake/TELKODALib/TELKODALibConfigVersion.cmake")"
  echo "pkg-config=$(PKG_CONFIG_PATH=$p/lib/pkgconfig pkg-config --modversion telkodalib)"
  echo "version header=$(sed -n 's/^#define TELKODALIB_VERSION_STRING "\(.*\)"/\1/p' \
    "$p/include/telkoda/TELKODALibVersion.h")"
  echo "telkoda --version=$("$p/bin/telkoda" --version | sed 's/^telkoda //')"
  echo "deb=$(dpkg-deb -f "$(ls "$packages"/telkodalib_*.deb | head -1)" Version)"
  echo "deb -dev=$(dpkg-deb -f "$(ls "$packages"/telkodalib-dev_*.deb | head -1)" Version)"
  echo "tar.gz name=$(ls "$packages" | sed -n 's/^telkodalib-\(.*\)-Linux-.*\.tar\.gz$/\1/p')"
}

# check_versions PREFIX PACKAGES VERSION
check_versions() {
  local want=$3 major=${3%%.*} place value
  while IFS='=' read -r place value; do
    if [ "$place" = "SONAME major" ]; then
      same "version in the $place" "$major" "$value"
    else
      same "version in the $place" "$want" "$value"
    fi
  done < <(versions_of "$1" "$2")
}

linux() {
  local B=$ROOT/build/default P=$WORK/prefix Q=$WORK/moved packages=$WORK/packages
  [ -f "$B/CMakeCache.txt" ] || die "no build/default: build the default preset first"
  cmake --build --preset default >"$WORK/build.log" 2>&1 || { tail -20 "$WORK/build.log"; die "build"; }

  # ---- install ----
  cmake --install "$B" --prefix "$P" >"$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; die "install"; }
  pass "cmake --install build/default --prefix P"
  local lib
  for lib in TELKODALib TD_Platform TELKODA_winapi; do
    local real=lib$lib.so.$VERSION
    if [ -f "$P/lib/$real" ] && [ ! -L "$P/lib/$real" ] &&
      [ "$(readlink "$P/lib/lib$lib.so.$MAJOR")" = "$real" ]; then
      pass "lib/lib$lib.so.$MAJOR -> $real"
    else
      fail "lib/lib$lib.so.$MAJOR -> $real"
    fi
    same "SONAME of $real" "lib$lib.so.$MAJOR" \
      "$(readelf -d "$P/lib/$real" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
  done
  same "development link lib/libTELKODALib.so" "libTELKODALib.so.$MAJOR" "$(readlink "$P/lib/libTELKODALib.so")"
  same "programs in bin" "telkoda" "$(ls "$P/bin")"
  same "files and links in lib" \
    "cmake libTD_Platform.so libTD_Platform.so.$MAJOR libTD_Platform.so.$VERSION libTELKODALib.so libTELKODALib.so.$MAJOR libTELKODALib.so.$VERSION libTELKODA_winapi.so.$MAJOR libTELKODA_winapi.so.$VERSION pkgconfig" \
    "$(ls "$P/lib" | tr '\n' ' ' | sed 's/ $//')"
  check_headers g++ "$P"
  no_path_in "installed CMake and pkg-config files name neither the tree nor the prefix" \
    "$ROOT" "$P/lib/cmake" "$P/lib/pkgconfig"
  no_path_in "installed CMake and pkg-config files do not name the prefix" "$P" "$P/lib/cmake" "$P/lib/pkgconfig"

  check "the install carries the licence (share/doc/telkodalib/copyright)" \
    test -s "$P/share/doc/telkodalib/copyright"
  check_runtime_component "$B"

  # ---- the prefix moved: everything below uses it where it now is ----
  mv "$P" "$Q" || die "moving the prefix"
  local run=$WORK/run
  mkdir -p "$run" "$WORK/home"
  make_bmp "$run/in.bmp"
  # A plain environment: no library path, no module named, stores of this run only.
  local env_=(env -i PATH=/usr/bin:/bin HOME="$WORK/home" TELKODA_CERT_STORES="$WORK/stores")
  same "telkoda --version from the moved prefix" "telkoda $VERSION" \
    "$(cd "$run" && "${env_[@]}" "$Q/bin/telkoda" --version)"
  same "libraries of the moved telkoda that come from elsewhere" "" \
    "$("${env_[@]}" ldd "$Q/bin/telkoda" | grep -E 'TELKODA|TD_Platform' | grep -vF "=> $Q/")"
  local out
  out=$(cd "$run" && "${env_[@]}" "$Q/bin/telkoda" --trace bmp copy in.bmp copy.bmp 2>&1)
  if [[ $out == *"ExRasterModule::initApp() called"* ]] && [ "$(head -c 2 "$run/copy.bmp" 2>/dev/null)" = "BM" ]; then
    pass "telkoda bmp copy from the moved prefix loads the raster module without any setting"
  else
    fail "telkoda bmp copy from the moved prefix: $out"
  fi

  # ---- CMake package: the examples against the moved prefix ----
  check_version_rule "$Q"
  local ex=$WORK/examples
  build_examples "$ex" "the moved prefix" -DCMAKE_PREFIX_PATH="$Q"
  check_host_services "host_services" "$(cd "$run" && "${env_[@]}" "$ex/build/host_services" in.bmp)"
  out=$(cd "$run" && "${env_[@]}" "$ex/build/host_services" missing.file 2>&1)
  same "host_services over a missing file: status, and the error names the file" "1 yes" \
    "$? $([[ $out == *"missing.file"* ]] && echo yes)"
  printf 'example password\n' >"$run/password.txt"
  { "${env_[@]}" "$Q/bin/telkoda" cert new --subject "Example Root" --ca --store Root &&
    "${env_[@]}" "$Q/bin/telkoda" cert new --subject "Example Signer" --issuer-subject "Example Root" \
      --issuer-store Root --serial 0e0001; } >"$WORK/cert.log" 2>&1 || { cat "$WORK/cert.log"; fail "telkoda cert new"; }
  out=$(cd "$run" && "${env_[@]}" "$ex/build/raster_and_crypt" in.bmp out.bmp password.txt \
    "Example Signer" "Example Root" 0e0001 2>&1)
  check_raster_and_crypt "raster_and_crypt" $? "$out"
  out=$(cd "$run" && "${env_[@]}" "$ex/build/raster_and_crypt" missing.bmp out.bmp password.txt \
    "Example Signer" "Example Root" 0e0001 2>&1)
  same "raster_and_crypt over a missing file: status, and the error names it as missing" \
    "1 raster_and_crypt: missing.bmp: No such file or directory" "$? $out"
  local fa=$WORK/foreign_allocator
  FROM=$ROOT/tests/package/foreign_allocator build_examples "$fa" "the moved prefix" \
    -DCMAKE_PREFIX_PATH="$Q"
  make_stranger "$run"
  out=$(cd "$run" && "${env_[@]}" "$fa/build/foreign_allocator" in.bmp fa.bmp password.txt \
    "Example Signer" "Example Root" 0e0001 stranger.p7s in.bmp 2>&1)
  check_foreign_allocator "foreign_allocator" $? "$out"

  # ---- pkg-config: the README example with a plain g++ command ----
  export PKG_CONFIG_PATH=$Q/lib/pkgconfig
  if g++ -std=c++17 -o "$WORK/host_services_pc" "$ROOT/examples/host_services.cpp" \
    $(pkg-config --cflags --libs telkodalib) >"$WORK/pc.log" 2>&1; then
    out=$(cd "$run" && "${env_[@]}" LD_LIBRARY_PATH="$(pkg-config --variable=libdir telkodalib)" \
      "$WORK/host_services_pc" in.bmp)
    if [[ $out == *"78 bytes" ]]; then
      pass "g++ host_services.cpp \$(pkg-config --cflags --libs telkodalib) builds and runs"
    else
      fail "the pkg-config build of host_services runs: $out"
    fi
  else
    cat "$WORK/pc.log"
    fail "g++ host_services.cpp \$(pkg-config --cflags --libs telkodalib)"
  fi
  unset PKG_CONFIG_PATH

  # ---- packages ----
  (cd "$B" && cpack -B "$packages") >"$WORK/cpack.log" 2>&1 || { cat "$WORK/cpack.log"; die "cpack"; }
  local tgz=$packages/telkodalib-$VERSION-Linux-$(uname -m).tar.gz
  local deb=$packages/telkodalib_${VERSION}_amd64.deb dev=$packages/telkodalib-dev_${VERSION}_amd64.deb
  same "cpack's packages" "$(basename "$tgz") $(basename "$dev") $(basename "$deb")" \
    "$(cd "$packages" && ls *.tar.gz *.deb | tr '\n' ' ' | sed 's/ $//')"
  (cd "$Q" && find . -mindepth 1 ! -type d | sed 's|^\./||' | sort) >"$WORK/installed.txt"
  tar tzf "$tgz" | grep -v '/$' | sed 's|^[^/]*/||' | sort >"$WORK/tgz.txt"
  same_lists "the .tar.gz holds what the install does" "$WORK/installed.txt" "$WORK/tgz.txt"
  grep -E '^(bin/|lib/lib.*\.so\.|share/doc/telkodalib/)' "$WORK/installed.txt" >"$WORK/runtime.txt"
  grep -vE '^(bin/|lib/lib.*\.so\.|share/doc/telkodalib/)' "$WORK/installed.txt" >"$WORK/development.txt"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | sort >"$WORK/deb.txt"
  dpkg-deb -c "$dev" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | sort >"$WORK/dev.txt"
  same_lists "telkodalib.deb: telkoda and the run-time libraries only" "$WORK/runtime.txt" "$WORK/deb.txt"
  same_lists "telkodalib-dev.deb: headers, development links, CMake and pkg-config files" \
    "$WORK/development.txt" "$WORK/dev.txt"
  same "telkodalib-dev depends on" "telkodalib (= $VERSION)" "$(dpkg-deb -f "$dev" Depends)"
  check_deb_copyright "$deb" telkodalib
  check_deb_copyright "$dev" telkodalib-dev
  # One C++ run-time for the process: the system's, which the package names.
  if sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$(dpkg-deb -f "$deb" Depends)" | grep -qx libstdc++6; then
    pass "telkodalib depends on libstdc++6"
  else
    fail "telkodalib does not depend on libstdc++6: $(dpkg-deb -f "$deb" Depends)"
  fi
  check_deb_dependencies "$deb"
  # The payload of both, unpacked anywhere, works as the install does.
  local root=$WORK/debroot
  dpkg-deb -x "$deb" "$root" && dpkg-deb -x "$dev" "$root"
  out=$(cd "$run" && "${env_[@]}" "$root/usr/bin/telkoda" bmp detect in.bmp 2>&1)
  same "telkoda of the unpacked .deb files recognises BMP" "BMP " "$out"
  check_version_rule "$root/usr"

  # ---- the version ----
  check_versions "$Q" "$packages" "$VERSION"
  one_version_place
}

# check_runtime_component BUILD: the Runtime component alone, as the runtime .deb holds it (no
# development link, no header), loads the raster module and signs with a store of this run.
check_runtime_component() {
  local R=$WORK/runtime run=$WORK/runtime-run out
  cmake --install "$1" --component Runtime --prefix "$R" >"$WORK/runtime.log" 2>&1 ||
    { cat "$WORK/runtime.log"; fail "cmake --install --component Runtime"; return; }
  mkdir -p "$run" "$WORK/runtime-home"
  make_bmp "$run/in.bmp"
  local env_=(env -i PATH=/usr/bin:/bin HOME="$WORK/runtime-home" TELKODA_CERT_STORES="$WORK/runtime-stores")
  out=$(cd "$run" && "${env_[@]}" "$R/bin/telkoda" bmp info in.bmp 2>&1)
  if [[ $out == *"width: 3"*"height: 2"* ]]; then
    pass "telkoda bmp info from the Runtime component alone"
  else
    fail "telkoda bmp info from the Runtime component alone: $out"
  fi
  out=$(cd "$run" && { "${env_[@]}" "$R/bin/telkoda" cert new --subject "Runtime Signer" --serial 0f01 &&
    "${env_[@]}" "$R/bin/telkoda" sign --subject "Runtime Signer" --issuer "Runtime Signer" \
      --serial 0f01 -o in.p7s in.bmp; } 2>&1)
  if [ -s "$run/in.p7s" ] && openssl cms -verify -binary -inform DER -in "$run/in.p7s" \
    -content "$run/in.bmp" -noverify -out /dev/null >/dev/null 2>&1; then
    pass "telkoda sign from the Runtime component alone (openssl cms -verify accepts it)"
  else
    fail "telkoda sign from the Runtime component alone: $out"
  fi
}

# check_licence_text WHAT FILE: the file holds the tree's LICENSE, word for word.
check_licence_text() {
  local what=$1 file=$2
  if [ -f "$file" ] && cmp -s "$ROOT/LICENSE" "$file"; then
    pass "$what holds the licence (LICENSE as it is)"
  else
    fail "$what holds no copy of LICENSE: ${file#"$WORK/"}"
  fi
}

# check_deb_copyright DEB PACKAGE: /usr/share/doc/PACKAGE/copyright in Debian's machine-readable
# form: its Format line, a Files paragraph with Copyright and License, and a stand-alone License
# paragraph whose text is LICENSE's, word for word.
check_deb_copyright() {
  local deb=$1 package=$2 x=$WORK/copyright-$2 file
  dpkg-deb -x "$deb" "$x"
  file=$x/usr/share/doc/$package/copyright
  if [ ! -f "$file" ]; then
    fail "$package.deb has no /usr/share/doc/$package/copyright"
    return
  fi
  local problems
  problems=$(awk -v licence="$ROOT/LICENSE" '
    function field(line) { sub(/^[^:]*:[ \t]*/, "", line); return line }
    BEGIN { paragraph = 1 }
    NR == 1 && $0 != "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" {
      print "the first line is not the Format line" }
    /^$/ { paragraph++; next }
    /^[^ \t][^:]*:/ { name[paragraph] = name[paragraph] " " substr($0, 1, index($0, ":") - 1) }
    /^Files:/ { files = paragraph }
    /^License:/ && paragraph != files { own = paragraph; short = field($0) }
    /^License:/ && paragraph == files { used = field($0) }
    /^[ \t]/ && paragraph == own { line = substr($0, 2); if (line == ".") line = ""; text = text line "\n" }
    END {
      if (!files) print "no Files paragraph"
      if (name[files] !~ / Copyright/) print "the Files paragraph has no Copyright field"
      if (used == "") print "the Files paragraph has no License field"
      if (!own || short != used) print "no License paragraph for " used
      while ((getline l < licence) > 0) { sub(/[ \t\r]+$/, "", l); want = want l "\n" }
      gsub(/^\n+|\n+$/, "", want); gsub(/^\n+|\n+$/, "", text)
      if (text != want) print "the License paragraph does not hold LICENSE word for word"
    }' "$file")
  if [ -z "$problems" ]; then
    pass "$package.deb: /usr/share/doc/$package/copyright in the machine-readable form, with the licence text"
  else
    fail "$package.deb: /usr/share/doc/$package/copyright: $(tr '\n' ';' <<<"$problems")"
  fi
}

# check_deb_dependencies DEB: every shared library that the package's programs and libraries
# need is in the package or comes with a package that its Depends line names.
check_deb_dependencies() {
  local deb=$1 x=$WORK/deb-deps depends needed lib path owner missing=()
  dpkg-deb -x "$deb" "$x"
  depends=$(dpkg-deb -f "$deb" Depends)
  needed=$(find "$x" -type f -exec sh -c 'readelf -h "$1" >/dev/null 2>&1' _ {} \; -print |
    xargs -r readelf -d | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u)
  for lib in $needed; do
    [ -e "$x/usr/lib/$lib" ] && continue
    path=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64/ {print $NF; exit}')
    owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -1 | cut -d: -f1)
    [ -z "$owner" ] && owner=$(dpkg -S "$path" 2>/dev/null | head -1 | cut -d: -f1)
    if [ -z "$owner" ] || ! sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends" | grep -qxF "$owner"; then
      missing+=("$lib (${owner:-no package})")
    fi
  done
  if ((${#missing[@]} == 0)) && [ -n "$needed" ]; then
    pass "telkodalib.deb depends on the packages of every library it needs: $depends"
  else
    fail "telkodalib.deb (Depends: ${depends:-none}) lacks the packages of: ${missing[*]}"
  fi
}

# The project() line is the only place of the version: a copy of the tree with another version
# gives that version everywhere.
one_version_place() {
  local other="$((MAJOR + 6)).$((MINOR + 7)).8" src=$WORK/other-src
  mkdir -p "$src"
  (git ls-files -co --exclude-standard -z | tar --null -T - -cf - | tar -xf - -C "$src") ||
    die "copying the tree"
  sed -i "s/^project(TELKODALib VERSION $VERSION /project(TELKODALib VERSION $other /" "$src/CMakeLists.txt"
  log "building a copy of the tree with version $other"
  if cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=Release -DTELKODA_BUILD_TESTS=OFF \
    >"$WORK/other.log" 2>&1 && cmake --build "$src/build" -j 6 --target telkoda >>"$WORK/other.log" 2>&1 &&
    cmake --install "$src/build" --prefix "$src/prefix" >>"$WORK/other.log" 2>&1 &&
    (cd "$src/build" && cpack -B "$src/packages") >>"$WORK/other.log" 2>&1; then
    check_versions "$src/prefix" "$src/packages" "$other"
  else
    tail -30 "$WORK/other.log"
    fail "the copy of the tree with version $other builds, installs and packs"
  fi
}

# ---------------------------------------------------------------------------------------------
# Windows
# ---------------------------------------------------------------------------------------------
windows() {
  local B=$ROOT/build/mingw P=$WORK/wprefix packages=$WORK/wpackages W=/usr/lib/wine/wine64
  local OBJDUMP=x86_64-w64-mingw32-objdump GXX=x86_64-w64-mingw32-g++-posix
  command -v "$GXX" >/dev/null || GXX=x86_64-w64-mingw32-g++
  [ -f "$B/CMakeCache.txt" ] || die "no build/mingw: build the mingw preset first"
  cmake --build --preset mingw >"$WORK/build.log" 2>&1 || { tail -20 "$WORK/build.log"; die "mingw build"; }
  cmake --install "$B" --prefix "$P" >"$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; die "install"; }
  pass "cmake --install build/mingw --prefix P"
  same "programs and DLLs in bin" "TELKODALib.dll libTD_Platform.dll telkoda.exe" \
    "$(ls "$P/bin" | tr '\n' ' ' | sed 's/ $//')"
  same "files in lib" "cmake libTD_Platform.dll.a libTELKODALib.dll.a pkgconfig" \
    "$(ls "$P/lib" | tr '\n' ' ' | sed 's/ $//')"
  check_headers "$GXX" "$P"
  no_path_in "installed CMake and pkg-config files name neither the tree nor the prefix" \
    "$ROOT" "$P/lib/cmake" "$P/lib/pkgconfig"

  # ---- the zip ----
  (cd "$B" && cpack -B "$packages") >"$WORK/cpack.log" 2>&1 || { cat "$WORK/cpack.log"; die "cpack"; }
  local zip=$packages/telkodalib-$VERSION-win64.zip Z=$WORK/zip/telkodalib-$VERSION-win64
  same "cpack's package" "$(basename "$zip")" "$(cd "$packages" && ls *.zip)"
  mkdir -p "$WORK/zip" && (cd "$WORK/zip" && cmake -E tar xf "$zip") || die "unpacking the zip"
  (cd "$P" && find . -mindepth 1 ! -type d | sed 's|^\./||' | sort) >"$WORK/installed.txt"
  (cd "$Z" && find . -mindepth 1 ! -type d | sed 's|^\./||' | sort) >"$WORK/zipped.txt"
  same_lists "the zip holds what the install does" "$WORK/installed.txt" "$WORK/zipped.txt"
  check_licence_text "the zip" "$Z/share/doc/telkodalib/LICENSE"

  # ---- what the DLLs and the program need at run time ----
  local f dll unexpected=()
  for f in "$Z"/bin/*.dll "$Z"/bin/*.exe; do
    for dll in $($OBJDUMP -p "$f" | sed -n 's/^\s*DLL Name: //p'); do
      case ${dll,,} in
        kernel32.dll | advapi32.dll | crypt32.dll | ncrypt.dll | user32.dll | msvcrt.dll) ;;
        telkodalib.dll | libtd_platform.dll) ;;
        *) unexpected+=("${f##*/}: $dll") ;;
      esac
    done
  done
  same "DLLs needed beyond the system's and the zip's own" "" "${unexpected[*]}"
  same "image version of TELKODALib.dll" "$MAJOR.$MINOR" \
    "$($OBJDUMP -p "$Z/bin/TELKODALib.dll" | awk '/MajorImageVersion/ {a=$2} /MinorImageVersion/ {b=$2} END {print a "." b}')"
  same "version in the CMake version file" "$VERSION" \
    "$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")/\1/p' "$Z/lib/cmake/TELKODALib/TELKODALibConfigVersion.cmake")"
  same "version in the pkg-config file" "$VERSION" "$(PKG_CONFIG_PATH=$Z/lib/pkgconfig pkg-config --modversion telkodalib)"
  check_version_rule "$Z" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake"

  # ---- the examples, cross-built against the unpacked zip ----
  local ex=$WORK/examples
  build_examples "$ex" "the unpacked zip, with MinGW" -DCMAKE_PREFIX_PATH="$Z" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake"

  # ---- under Wine, in a prefix of this run ----
  . "$ROOT/.ci/wine-env.sh"
  wine_env "$WORK/wine"  # the prefix, HOME and the XDG folders, all inside $WORK
  "$W" wineboot -i >/dev/null 2>&1 || die "wineboot"
  /usr/lib/wine/wineserver -w
  local run=$WORK/run out
  mkdir -p "$run"
  make_bmp "$run/in.bmp"
  win() { (cd "$run" && "$W" "$@" 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}"); }
  same "telkoda.exe --version of the zip" "telkoda $VERSION" "$(win "$Z/bin/telkoda.exe" --version)"
  out=$(win "$Z/bin/telkoda.exe" bmp detect 'Z:'"$run/in.bmp")
  same "telkoda.exe of the zip loads the raster module and recognises BMP" "BMP " "$out"
  check_host_services "host_services.exe under Wine" "$(win "$ex/build/host_services.exe" 'Z:'"$run/in.bmp")"
  # A root and a signer of this run, made in Wine's stores by the zip's telkoda.exe.
  printf 'example password\n' >"$run/password.txt"
  if {
    win "$Z/bin/telkoda.exe" cert new --subject "Example Root" --ca --store Root &&
      win "$Z/bin/telkoda.exe" cert new --subject "Example Signer" --issuer-subject "Example Root" \
        --issuer-store Root --serial 0e0001
  } >"$WORK/cert.log" 2>&1; then
    pass "a root and a signer made in Wine's stores by the zip's telkoda.exe"
  else
    cat "$WORK/cert.log"
    fail "a root and a signer made in Wine's stores by the zip's telkoda.exe"
  fi
  out=$(win "$ex/build/raster_and_crypt.exe" 'Z:'"$run/in.bmp" 'Z:'"$run/out.bmp" \
    'Z:'"$run/password.txt" "Example Signer" "Example Root" 0e0001)
  check_raster_and_crypt "raster_and_crypt.exe under Wine" $? "$out"
  # The application with its own operator new and delete: the DLLs' C++ run-time is their own
  # (linked statically), so any block that crossed would be freed by the wrong one.
  local fa=$WORK/foreign_allocator
  FROM=$ROOT/tests/package/foreign_allocator build_examples "$fa" "the unpacked zip, with MinGW" \
    -DCMAKE_PREFIX_PATH="$Z" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake"
  make_stranger "$run"
  out=$(win "$fa/build/foreign_allocator.exe" 'Z:'"$run/in.bmp" 'Z:'"$run/fa.bmp" \
    'Z:'"$run/password.txt" "Example Signer" "Example Root" 0e0001 'Z:'"$run/stranger.p7s" \
    'Z:'"$run/in.bmp")
  check_foreign_allocator "foreign_allocator.exe under Wine" $? "$out"
}

if [ "$MODE" = windows ]; then windows; else linux; fi
log "packaging check ($MODE) took $(($(date +%s) - START)) s"
if ((FAILED)); then
  log "RESULT: FAILED"
  exit 1
fi
log "RESULT: passed"
