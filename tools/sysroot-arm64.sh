#!/bin/sh
# sysroot-arm64.sh DIR: lays out, in DIR/sysroot, the arm64 libraries and
# headers the cross build links against, and in DIR/py27 the arm64 Python
# 2.7, both unpacked from Debian's packages and never installed: the host's
# dpkg would upgrade its own libc6 (and zlib, expat, ...) to match the
# arm64 ones.  apt runs on a private state (an empty status file, its own
# lists and cache), so it downloads every dependency and touches nothing
# of the host's.  Quick when the stamp matches the package list.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
sysroot="$out/sysroot"
py27="$out/py27"
state="$out/apt"

# The toolchain's own C and C++ libraries, and what tools/setup.sh
# installs for the host build.
. "$top/tools/packages.sh"
packages="
  libc6-dev libstdc++-12-dev libgcc-12-dev libobjc-12-dev
  $libraries
"

want=$(printf '%s\n' $packages $py_debs | sort | tr '\n' ' ')
stamp="$out/.sysroot-done"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    exit 0
fi

# The archive host comes from this machine's own apt configuration.
uri=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
if [ -z "$uri" ]; then
    uri=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
          /etc/apt/sources.list 2>/dev/null || true)
fi
[ -n "$uri" ] || { echo "sysroot: cannot find the Debian archive in apt's sources" >&2; exit 1; }

rm -rf "$state" "$sysroot" "$py27" "$stamp"
# apt: $1 is the release, the rest its command.
fetch() {
    release=$1
    shift
    dir="$state/$release"
    mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/etc/preferences.d"
    : > "$dir/status"
    echo "deb [arch=arm64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $release main" \
        > "$dir/etc/sources.list"
    apt-get -q \
        -o APT::Architecture=arm64 -o APT::Architectures=arm64 \
        -o Dir::State::status="$dir/status" -o Dir::State::extended_states="$dir/extended_states" \
        -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" \
        -o Dir::Etc::SourceList="$dir/etc/sources.list" -o Dir::Etc::SourceParts=/nonexistent \
        -o Dir::Etc::Preferences="$dir/etc/preferences" -o Dir::Etc::PreferencesParts="$dir/etc/preferences.d" \
        -o APT::Install-Recommends=false -o APT::Install-Suggests=false \
        -o APT::Sandbox::User=root -o Debug::NoLocking=true "$@"
}

echo "sysroot: downloading the arm64 packages"
fetch bookworm update >/dev/null
fetch bookworm install -y --download-only $packages >/dev/null
echo "sysroot: fetching Python 2.7 for arm64 (bullseye packages)"
fetch bullseye update >/dev/null
mkdir -p "$state/py-debs"
(cd "$state/py-debs" && fetch bullseye download $py_debs >/dev/null)

echo "sysroot: unpacking"
mkdir -p "$sysroot" "$py27"
for deb in "$state"/bookworm/cache/archives/*.deb; do dpkg -x "$deb" "$sysroot"; done
for deb in "$state"/py-debs/*.deb; do dpkg -x "$deb" "$py27"; done

# Absolute links point into the host's tree: make them relative, so that
# they resolve inside the sysroot (the linker and the emulator read it
# through its own path).
python3 - "$sysroot" "$py27" <<'EOF'
import os, sys
for root in sys.argv[1:]:
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                target = os.readlink(path)
                if target.startswith("/"):
                    os.unlink(path)
                    os.symlink(os.path.relpath(root + target, folder), path)
EOF

# As tools/setup.sh does for the host's Python: the module hook knows only
# the ".so" and "module.so" suffixes, and the standard library is compiled
# once (bytecode is the same on every machine, so the host's interpreter
# does it).
lib="$py27/usr/lib/python2.7"
for so in "$lib"/lib-dynload/*.aarch64-linux-gnu.so; do
    ln -sf "$(basename "$so")" "${so%.aarch64-linux-gnu.so}.so"
done
host_py="$top/third_party/py27"
PYTHONHOME="$host_py/usr" "$host_py/usr/bin/python2.7" -OO -m compileall -q -x 'lib2to3|test/|bad' "$lib" >/dev/null 2>&1 || true

rm -rf "$state"
printf '%s' "$want" > "$stamp"
echo "sysroot: ready in $out"
