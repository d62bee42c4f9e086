#!/usr/bin/env python3
"""Stops a link whose module list names an init function no object defines.

Run before the executables link, over the objects of their module layers:
without it a row of ios/native_modules.txt whose module was never written
(or whose init function is misspelt in its source) fails at link with a bare
undefined reference that names neither the row nor the list."""

import argparse
import os
import subprocess
import sys
import tempfile

import native_modules


def defined_symbols(nm, objects):
    out = subprocess.run([nm, "--defined-only", "-g", "-P"] + objects,
                         check=True, capture_output=True, text=True).stdout
    # Lines are "name type value size"; a file's own line ends in a colon.
    return {fields[0] for fields in map(str.split, out.splitlines()) if len(fields) >= 2 and fields[1] in ("T", "W")}


def module_file(top, name):
    """The file the tree names after a module: its last name component, or
    that without its underscore (a test-only module's file drops it)."""
    last = name.rsplit(".", 1)[-1]
    wanted = {last + ".cpp", last.lstrip("_") + ".cpp"}
    for folder, _, files in os.walk(top):
        if "/build" in folder[len(top):]:
            continue
        for f in sorted(wanted & set(files)):
            return os.path.relpath(os.path.join(folder, f), top)
    return None


def missing_rows(list_path, nm, objects_path, test):
    """Each row whose init function no object defines, with its message."""
    kinds = ("", "test") if test else ("",)
    rows = [r for r in native_modules.read(list_path) if r.mark in kinds]
    with open(objects_path) as f:
        objects = f.read().split()
    defined = defined_symbols(nm, objects)
    top = os.path.dirname(os.path.dirname(os.path.abspath(list_path)))
    found = []
    for r in rows:
        if r.init in defined:
            continue
        where = module_file(top, r.name)
        source = ("%s does not define it" % where) if where else ("no file %s.cpp is in the tree"
                                                                   % r.name.rsplit(".", 1)[-1])
        found.append("%s:%d: %s: no object of the module layers defines %s (%s); the module's file holds "
                     "`PyMODINIT_FUNC %s()`, or the row is marked as the list's head says"
                     % (list_path, r.line, r.name, r.init, source, r.init))
    return found


def self_test(list_path, nm, objects_path):
    """The tree's own list passes; the same list with one row more names that row."""
    assert missing_rows(list_path, nm, objects_path, True) == [], "the tree's own list must pass"
    with open(list_path) as f:
        text = f.read()
    with tempfile.TemporaryDirectory() as folder:
        os.makedirs(os.path.join(folder, "ios"))
        planted = os.path.join(folder, "ios", "native_modules.txt")
        with open(planted, "w") as f:
            f.write(text + "tavik.never_written initnever_written\n")
        line = text.count("\n") + 1
        found = missing_rows(planted, nm, objects_path, True)
        assert len(found) == 1 and found[0].startswith("%s:%d: tavik.never_written:" % (planted, line)), found
        assert "no file never_written.cpp" in found[0], found
    print("check_inits: self-test passed")
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", required=True)
    ap.add_argument("--nm", required=True)
    ap.add_argument("--test", action="store_true", help="the test executable: test-only rows count too")
    ap.add_argument("--objects", required=True, help="a file naming the module layers' objects, one a line")
    ap.add_argument("--self-test", action="store_true", help="try the check on a planted row instead")
    args = ap.parse_args()
    if args.self_test:
        return self_test(args.list, args.nm, args.objects)
    found = missing_rows(args.list, args.nm, args.objects, args.test)
    for message in found:
        print(message, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
