#!/usr/bin/env python3
"""Generates the init-function declarations, the module hook's lookup table
and the registration table from the list of native modules: once for the
shipped executable, which has no test-only module, into OUT/product, and
once for the test executable, which has them all, into OUT/test."""

import argparse
import os

import native_modules
from generated import write_if_changed


def write_tables(rows, out):
    registered = native_modules.registered(rows)
    # An alias row names another row's function: each function once.
    inits = sorted({r.init for r in rows if r.mark != "alias"})
    unbuilt = [r for r in rows if r.mark == "unbuilt"]

    header = ["// Generated from ios/native_modules.txt; do not edit.",
              "#pragma once",
              "#include \"capi/python.h\"",
              "",
              "extern \"C\" {"]
    header += ["PyMODINIT_FUNC %s(void);" % i for i in inits]
    header += ["}", ""]

    source = ["// Generated from ios/native_modules.txt; do not edit.",
              "#include \"ios/native_table.h\"",
              "#include \"native_modules.h\"",
              ""]
    if unbuilt:
        source += ["// Stand-ins for modules of the device platform that are not built",
                   "// here: importing one fails.",
                   "extern \"C\" {"]
        source += ["PyMODINIT_FUNC %s(void) {\n"
                   "    PyErr_SetString(PyExc_ImportError, \"%s is not built on this platform\");\n"
                   "}" % (r.init, r.name) for r in unbuilt]
        source += ["}", ""]
    source += ["// Sorted by name for binary search.",
              "const native_init native_inits[] = {"]
    source += ["    {\"%s\", %s}," % (i, i) for i in inits]
    source += ["};",
               "const std::size_t native_init_count = %d;" % len(inits),
               "",
               "const native_init registration_rows[] = {"]
    source += ["    {\"%s\", %s}," % (r.name, r.init) for r in registered]
    if not registered:
        source.append("    {nullptr, nullptr},")
    source += ["};",
               "const std::size_t registration_row_count = %d;" % len(registered),
               ""]

    os.makedirs(out, exist_ok=True)
    write_if_changed(os.path.join(out, "native_modules.h"), "\n".join(header).encode())
    write_if_changed(os.path.join(out, "native_modules.cpp"), "\n".join(source).encode())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()

    rows = native_modules.read(args.list)
    write_tables([r for r in rows if r.mark != "test"], os.path.join(args.out, "product"))
    write_tables(rows, os.path.join(args.out, "test"))


if __name__ == "__main__":
    main()
