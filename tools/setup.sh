#!/bin/sh
# Prepares a Debian 12 machine to build and test: installs the -dev packages
# (and the arm64 cross compilers and emulator of make test-arm64) that are
# missing and unpacks the embedded Python 2.7 into third_party/py27.
# Quick when everything is already there: one dpkg query and a stamp check.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
py27="$top/third_party/py27"

. "$top/tools/packages.sh"
packages="
  g++ cmake ninja-build pkg-config make
  $libraries
  gobjc++
  clang-19 libclang-rt-19-dev llvm-19 clang-tidy-14 clang-format-14
  x11-common fonts-dejavu-core
  g++-aarch64-linux-gnu gobjc++-aarch64-linux-gnu qemu-user
"
# Build-time generators are small Python 3 scripts.
command -v python3 >/dev/null 2>&1 || packages="$packages python3"

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"
    elif command -v sudo >/dev/null 2>&1; then sudo "$@"
    else echo "setup: need root to run: $*" >&2; exit 1
    fi
}

have=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' $packages 2>/dev/null | awk '$2 ~ /^ii/ { print $1 }')
missing=""
for p in $packages; do
    printf '%s\n' "$have" | grep -qx "$p" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "setup: installing:" $missing
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
fi

# --- Python 2.7 from Debian 11, unpacked, never installed system-wide.
stamp="$py27/.unpacked"
if [ ! -f "$stamp" ]; then
    echo "setup: fetching Python 2.7 (bullseye packages)"
    apt_dir="$top/third_party/apt"
    rm -rf "$apt_dir" "$py27"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs" "$py27"
    # The archive host comes from this machine's own apt configuration.
    uri=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    if [ -z "$uri" ]; then
        uri=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
              /etc/apt/sources.list 2>/dev/null || true)
    fi
    [ -n "$uri" ] || { echo "setup: cannot find the Debian archive in apt's sources" >&2; exit 1; }
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri bullseye main" \
        > "$apt_dir/sources.list"
    apt_opts="-o Dir::Etc::SourceList=$apt_dir/sources.list -o Dir::Etc::SourceParts=/nonexistent
              -o Dir::State::Lists=$apt_dir/lists -o Dir::Cache=$apt_dir/cache
              -o APT::Sandbox::User=root -q"
    apt-get $apt_opts update >/dev/null
    (cd "$apt_dir/debs" && apt-get $apt_opts download $py_debs >/dev/null)
    for deb in "$apt_dir"/debs/*.deb; do dpkg -x "$deb" "$py27"; done

    lib="$py27/usr/lib/python2.7"
    # The executable's module hook knows only the ".so" and "module.so"
    # suffixes; give each standard shared module that name too.  The
    # modules carry the machine's multiarch name.
    multiarch=$(gcc -print-multiarch)
    for so in "$lib"/lib-dynload/*."$multiarch".so; do
        ln -sf "$(basename "$so")" "${so%."$multiarch".so}.so"
    done
    # Start-up runs with optimisation 2 and writes no bytecode: compile the
    # standard library once so that every launch does not recompile it.
    PYTHONHOME="$py27/usr" "$py27/usr/bin/python2.7" -OO -m compileall -q -x 'lib2to3|test/|bad' "$lib" >/dev/null 2>&1 || true
    touch "$stamp"
fi
