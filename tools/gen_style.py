#!/usr/bin/env python3
"""Generates, from the one table of style properties, the catalogue module's
source text and the C++ tables of the style system."""

import argparse
import os

from generated import write_if_changed

HEADER = "// Generated from tavik/styledata/properties.py; do not edit.\n"


def load(path):
    table = {}
    with open(path) as f:
        exec(compile(f.read(), path, "exec"), table)
    return table


def check(t):
    names = [row[0] for row in t["BASE"]]
    assert len(names) == 96 and len(set(names)) == 96
    compounds = [c[0] for c in t["COMPOUNDS"]]
    assert len(compounds) == 35 and not set(compounds) & set(names)
    for _, steps in t["COMPOUNDS"]:
        targets = [target for target, _ in steps]
        assert len(set(targets)) == len(targets) and set(targets) <= set(names)
    assert set(t["COMPONENTS"]) <= set(names) and len(t["COMPONENTS"]) == 20
    assert len(t["PREFIXES"]) == 10


def py_bytes(s):
    return "'%s'" % s


def py_unicode(s):
    return "u'%s'" % s


def py_list(items):
    return "[" + ", ".join(items) + "]"


def catalogue_source(t):
    """Five assignments: base properties list themselves as byte strings;
    alias targets and every prefix are unicode, as the catalogue has them."""
    entries = ["(%s, %s)" % (py_bytes(n), py_list([py_bytes(n)])) for n, _, _ in t["BASE"]]
    entries += ["(%s, %s)" % (py_bytes(n), py_list([py_unicode(target) for target, _ in steps]))
                for n, steps in t["COMPOUNDS"]]
    lines = ["all_properties = OrderedDict(%s)" % py_list(entries)]
    prefixes = t["PREFIXES"]
    lines.append("prefix_priority = OrderedDict(%s)" % py_list(
        ["(%s, %d)" % (py_unicode(p), priority) for p, priority, _, _, _ in prefixes]))
    lines.append("prefix_alts = OrderedDict(%s)" % py_list(
        ["(%s, %s)" % (py_unicode(p), py_list([py_unicode(a) for a in alts])) for p, _, alts, _, _ in prefixes]))
    lines.append("prefix_search = {%s}" % ", ".join(
        "%s: %s" % (py_unicode(p), py_list([py_unicode(s) for s in search]))
        for p, _, _, search, _ in prefixes if search is not None))
    lines.append("property_priority = OrderedDict(%s)" % py_list(
        ["(%s, 1)" % py_bytes(n) for n in t["COMPONENTS"]]))
    return "\n".join(lines) + "\n"


def catalogue_header(t):
    names = [row[0] for row in t["BASE"]]
    out = [HEADER, "#pragma once\n",
           "namespace tavik::styledata {\n",
           "// The source text that binds the catalogue's five tables.",
           'inline constexpr char catalogue_source[] = R"catalogue(%s)catalogue";\n' % catalogue_source(t),
           "// The base properties in property-index order.",
           "inline constexpr int base_property_count = %d;" % len(names),
           "inline constexpr const char* base_property_names[] = {"]
    out += ['    "%s",' % n for n in names]
    out += ["};\n",
            "// Property indexes by name.",
            "namespace property {"]
    out += ["inline constexpr int %s = %d;" % (n, i) for i, n in enumerate(names)]
    out += ["}  // namespace property\n",
            "}  // namespace tavik::styledata", ""]
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--table", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    t = load(args.table)
    check(t)
    os.makedirs(args.out, exist_ok=True)
    write_if_changed(os.path.join(args.out, "style_catalogue.h"), catalogue_header(t).encode())


if __name__ == "__main__":
    main()
