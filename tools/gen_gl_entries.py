#!/usr/bin/env python3
"""Generates the first renderer's GL entry table from tavik/gl/gl_entries.txt:
the importers' declarations, the module's wrappers and their typed publication, and
the test module's callers."""

import argparse
import os
import re
import shlex

from generated import write_if_changed

BANNER = "// Generated from tavik/gl/gl_entries.txt by tools/gen_gl_entries.py; do not edit."
MODULE = "tavik.gl.gl"


class Entry:
    def __init__(self, name, gl_function, signature, unlocked):
        self.name = name
        self.gl_function = gl_function
        self.signature = signature
        self.unlocked = unlocked
        m = re.match(r"^(.*?)\s*\((.*)\)$", signature)
        if not m:
            raise ValueError("bad signature text")
        self.result = m.group(1).strip()
        self.args = [] if m.group(2) == "void" else m.group(2).split(", ")

    @property
    def returns_status(self):
        return self.result == "int"

    def spelled_result(self):
        """The result type as it leads a declaration: "int ", "GLchar *"."""
        return self.result if self.result.endswith("*") else self.result + " "

    def params(self):
        return ", ".join("%s a%d" % (t, i) for i, t in enumerate(self.args))

    def call(self):
        return "::%s(%s)" % (self.gl_function, ", ".join("a%d" % i for i in range(len(self.args))))


def read(path):
    entries = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            if not line.split("#", 1)[0].strip():
                continue
            fields = shlex.split(line, comments=True)
            if len(fields) not in (3, 4) or (len(fields) == 4 and fields[3] != "unlocked"):
                raise SystemExit("%s:%d: expected 'name function \"signature\" [unlocked]'" % (path, number))
            try:
                entries.append(Entry(fields[0], fields[1], fields[2], len(fields) == 4))
            except ValueError as e:
                raise SystemExit("%s:%d: %s" % (path, number, e))
    names = [e.name for e in entries]
    if names != sorted(names) or len(set(names)) != len(names):
        raise SystemExit("%s: entries must be unique and in ASCII order of their names" % path)
    return entries


def declarations(entries):
    out = [BANNER, "// Included by tavik/gl/gl.h.", "#pragma once", "", "namespace tavik::gl::entry {", ""]
    for e in entries:
        out += ["struct %s {" % e.name,
                "    using function = %s(%s);" % (e.result, ", ".join(e.args)),
                "    static constexpr char name[] = \"%s\";" % e.name,
                "    static constexpr char signature[] = \"%s\";" % e.signature,
                "};"]
    out += ["", "inline constexpr int count = %d;" % len(entries), "", "}  // namespace tavik::gl::entry", ""]
    return out


def wrappers(entries):
    out = [BANNER, "// Included by tavik/gl/gl.cpp, which defines run() and gl_result().", ""]
    for e in entries:
        if e.returns_status:
            body = "%s; return 1;" % e.call()
        else:
            body = "return gl_result<%s>(%s);" % (e.result, e.call())
        out += ["%s%s_entry(%s) {" % (e.spelled_result(), e.name, e.params()),
                "    static constexpr entry_names names{\"%s\", \"%s.%s\"};" % (e.name, MODULE, e.name),
                "    return run<%s, %s>(names, [&] { %s });" % (
                    e.result, "true" if e.unlocked else "false", body),
                "}",
                ""]
    # Each wrapper is published as its entry's declared type: one that
    # differs does not compile.
    out += ["void publish_entries(PyObject* module) {"]
    out += ["    capi::publish(module, published_gl_entry<entry::%s>, &%s_entry);" % (e.name, e.name) for e in entries]
    out += ["}", ""]
    return out


def callers(entries):
    out = [BANNER,
           "// Included by the test module, which defines scratch<T>() and entry_result().",
           ""]
    for e in entries:
        args = ", ".join("scratch<%s>()" % t for t in e.args)
        out += ["entry::%s::function* %s_imported;" % (e.name, e.name),
                "owned call_%s() { return entry_result(%s_imported(%s), %s); }" % (
                    e.name, e.name, args, "true" if e.returns_status else "false"),
                "void import_%s() { %s_imported = tavik::gl::import_entry<entry::%s>(); }" % (
                    e.name, e.name, e.name),
                ""]
    out += ["const entry_row entry_rows[] = {"]
    out += ["    {\"%s\", \"%s\", \"%s\", %s, &call_%s, &import_%s}," % (
        e.name, e.gl_function, e.signature, "true" if e.unlocked else "false", e.name, e.name)
        for e in entries]
    out += ["};", ""]
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()

    entries = read(args.list)
    os.makedirs(args.out, exist_ok=True)
    for name, lines in (("tavik_gl_entries.h", declarations(entries)),
                        ("tavik_gl_wrappers.inc", wrappers(entries)),
                        ("tavik_gl_entry_calls.inc", callers(entries))):
        write_if_changed(os.path.join(args.out, name), "\n".join(lines).encode())


if __name__ == "__main__":
    main()
