#!/usr/bin/env python3
"""Lays out an application bundle: the script files of bundle/, an empty stub
file for every native module, the interpreter's standard library and the
run-python launcher.  A bundle of the shipped executable (--product) has no
stubs for test-only modules, which that executable does not have."""

import argparse
import os

import native_modules
from generated import write_if_changed

RUN_PYTHON = """#!/bin/sh
# run-python FILE.py [ARGS]: runs a Python 2.7 file inside the bundle's
# executable %(runner)s, with every native module importable; exits with its
# status.
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 1 ]; then
    echo "usage: run-python FILE.py [ARGS]" >&2
    exit 2
fi
case "$1" in
    /*) file=$1 ;;
    *) file=$(pwd)/$1 ;;
esac
shift
# The launcher hands the script no arguments, so they travel by environment.
TAVIK_RUN_FILE=$file
TAVIK_RUN_ARGC=$#
export TAVIK_RUN_FILE TAVIK_RUN_ARGC
i=1
for arg in "$@"; do
    export "TAVIK_RUN_ARG_$i=$arg"
    i=$((i + 1))
done
: "${SDL_VIDEODRIVER:=offscreen}"
: "${SDL_AUDIODRIVER:=dummy}"
export SDL_VIDEODRIVER SDL_AUDIODRIVER
# A build for another CPU names its emulator (its command and options).
exec ${TAVIK_EMULATOR-} "$here/%(runner)s"
"""

# From Debian's fonts-dejavu-core, which the set-up installs.
DEFAULT_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def link(target, path):
    if os.path.islink(path):
        if os.readlink(path) == target:
            return
        os.unlink(path)
    elif os.path.exists(path):
        os.unlink(path)
    os.symlink(target, path)


def copy(source, path):
    """A bundle holds its own copies of the script files, as on the device."""
    with open(source, "rb") as f:
        write_if_changed(path, f.read())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", required=True)
    ap.add_argument("--bundle", required=True)
    ap.add_argument("--scripts", required=True, help="tree of script files to link in")
    ap.add_argument("--pylib", required=True, help="the interpreter's lib/python2.7")
    ap.add_argument("--main", help="base/main.py to use instead of the one in --scripts")
    ap.add_argument("--executable", help="link the bundle's executable to this path")
    ap.add_argument("--tests", help="the test suites, linked as tests/")
    ap.add_argument("--product", action="store_true", help="no stubs for test-only modules")
    ap.add_argument("--runner", default="tavik", help="the executable run-python starts")
    args = ap.parse_args()

    bundle = os.path.abspath(args.bundle)
    scripts = os.path.abspath(args.scripts)
    os.makedirs(bundle, exist_ok=True)

    for root, dirs, files in os.walk(scripts):
        rel = os.path.relpath(root, scripts)
        os.makedirs(os.path.join(bundle, rel), exist_ok=True)
        for name in files:
            if name.endswith((".pyc", ".pyo")):
                continue
            copy(os.path.join(root, name), os.path.normpath(os.path.join(bundle, rel, name)))

    if args.main:
        os.makedirs(os.path.join(bundle, "base"), exist_ok=True)
        copy(args.main, os.path.join(bundle, "base", "main.py"))

    # Packages and stubs lie in ios-python, which the launcher puts on the
    # module search path.
    for row in native_modules.built(native_modules.read(args.list)):
        if args.product and row.mark == "test":
            continue
        parts = row.name.split(".")
        folder = os.path.join(bundle, "ios-python", *parts[:-1])
        os.makedirs(folder, exist_ok=True)
        stub = os.path.join(folder, parts[-1] + ".so")
        if not os.path.exists(stub):
            open(stub, "w").close()

    # The font module's default font lies beside its stub file.
    if os.path.exists(DEFAULT_FONT):
        copy(DEFAULT_FONT, os.path.join(bundle, "ios-python", "gorble_sdl2", "DejaVuSans.ttf"))

    os.makedirs(os.path.join(bundle, "lib"), exist_ok=True)
    link(os.path.abspath(args.pylib), os.path.join(bundle, "lib", "python2.7"))

    if args.executable:
        link(os.path.abspath(args.executable), os.path.join(bundle, "tavik"))

    if args.tests:
        link(os.path.abspath(args.tests), os.path.join(bundle, "tests"))

    run_python = os.path.join(bundle, "run-python")
    with open(run_python + ".tmp", "w") as f:
        f.write(RUN_PYTHON % {"runner": args.runner})
    os.chmod(run_python + ".tmp", 0o755)
    os.replace(run_python + ".tmp", run_python)


if __name__ == "__main__":
    main()
