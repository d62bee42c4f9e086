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
    assert len(set(t["STATES"])) == len(t["STATES"])
    assert all(set(alts) <= set(t["STATES"]) for _, _, alts, _, _ in t["PREFIXES"])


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
    out += ["}  // namespace property\n"]
    states = t["STATES"]
    out += ["// The state blocks of a style's cache, by block number: a slot is",
            "// block * base_property_count + property index.",
            "inline constexpr int state_count = %d;" % len(states),
            "inline constexpr const char* state_prefixes[] = {"]
    out += ['    "%s",' % p for p in states]
    out += ["};",
            "inline constexpr int block_offsets[] = {%s};\n" % ", ".join(
                str(b * len(names)) for b in range(len(states)))]
    out += module_tables(t)
    out += [
            "}  // namespace tavik::styledata", ""]
    return "\n".join(out)


CONVERSIONS = [None, "color", "displayable_or_none", "none_is_null", "expand_outlines",
               "expand_focus_mask", "expand_anchor"]


def conversion(name):
    return "conversion::%s" % (name or "none")


def short_name(prefix):
    return "style_%sfunctions" % prefix


def module_tables(t):
    """The rows the property-function template is instantiated from."""
    base = t["BASE"]
    index = {row[0]: i for i, row in enumerate(base)}
    components = set(t["COMPONENTS"])
    out = ["// What each property writes, from which part of its value, through",
           "// which conversion: the rows the property-function template is",
           "// instantiated from.",
           "enum class conversion : unsigned char { none, color, displayable_or_none, none_is_null,",
           "                                        expand_outlines, expand_focus_mask, expand_anchor };",
           "enum class source : unsigned char { value, item, index_2_or_0, index_3_or_1, half, zero, true_object };",
           "",
           "struct write_step {",
           "    int target;  // property index",
           "    source from;",
           "    int item;  // for source::item",
           "    conversion convert;",
           "    bool prefixed;  // written through assign_prefixed",
           "};",
           "",
           "struct property_row {",
           "    const char* name;",
           "    int addend;  // 1 for a component property set by its own name",
           "    int step_count;",
           "    write_step steps[10];",
           "};",
           "",
           "inline constexpr property_row property_rows[] = {"]
    for i, (name, conv, mode) in enumerate(base):
        out.append('    {"%s", %d, 1, {{%d, source::value, 0, %s, %s}}},' % (
            name, 1 if name in components else 0, i, conversion(conv), str(mode == "prefixed").lower()))
    for name, steps in t["COMPOUNDS"]:
        cells = []
        for target, src in steps:
            conv = None
            if isinstance(src, tuple) and src[0] == "expand_anchor":
                conv, src = "expand_anchor", src[1]
            elif src == "none_is_null":
                conv, src = "none_is_null", "value"
            if src == "value":
                kind, item = "value", 0
            elif src == "true":
                kind, item = "true_object", 0
            elif src == 0.5:
                kind, item = "half", 0
            elif src == 0 and not isinstance(src, bool):
                kind, item = "zero", 0
            elif isinstance(src, tuple) and src[0] == "item":
                kind, item = "item", src[1]
            elif src in ("index_2_or_0", "index_3_or_1"):
                kind, item = src, 0
            else:
                raise SystemExit("unknown source %r of %s" % (src, name))
            prefixed = base[index[target]][2] == "prefixed"
            cells.append("{%d, source::%s, %d, %s, %s}" % (index[target], kind, item, conversion(conv),
                                                            str(prefixed).lower()))
        out.append('    {"%s", 0, %d, {%s}},' % (name, len(steps), ", ".join(cells)))
    out += ["};",
            "inline constexpr int property_row_count = %d;" % (len(base) + len(t["COMPOUNDS"])),
            "",
            "// One property-function module per prefix.",
            "// Which size tavik.style's wrong-size message names first: the one",
            "// the module was built with, or the one it found.",
            "enum class size_order { built_first, found_first };",
            "",
            "struct module_row {",
            "    const char* prefix;",
            "    const char* short_name;",
            "    const char* qualified_name;",
            "    int priority;",
            "    int state_count;",
            "    int states[styledata::state_count];  // state blocks, in write order",
            "    size_order wrong_size;",
            "};",
            ""]
    states = t["STATES"]
    for prefix, priority, alts, _, _ in t["PREFIXES"]:
        blocks = ", ".join(str(states.index(a)) for a in alts)
        out.append('inline constexpr module_row %s_module{"%s", "%s", "tavik.styledata.%s", %d, %d, {%s}, %s};' % (
            short_name(prefix), prefix, short_name(prefix), short_name(prefix), priority, len(alts), blocks,
            "size_order::found_first" if prefix in t["SIZE_FOUND_FIRST"] else "size_order::built_first"))
    out.append("")
    return out


def module_source(prefix):
    name = short_name(prefix)
    return "\n".join([
        HEADER,
        "#include \"tavik/styledata/property_module.h\"",
        "",
        "PyMODINIT_FUNC init%s() {" % name,
        "    tavik::styledata::init_property_module<tavik::styledata::%s_module>();" % name,
        "}",
        ""])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--table", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--list-outputs", action="store_true",
                    help="print the files this table generates, one a line, and stop")
    args = ap.parse_args()
    t = load(args.table)
    check(t)
    outputs = ["style_catalogue.h"] + ["styledata/%s.cpp" % short_name(p[0]) for p in t["PREFIXES"]]
    if args.list_outputs:
        print(";".join(os.path.join(args.out, o) for o in outputs), end="")
        return
    os.makedirs(os.path.join(args.out, "styledata"), exist_ok=True)
    write_if_changed(os.path.join(args.out, "style_catalogue.h"), catalogue_header(t).encode())
    for prefix, _, _, _, _ in t["PREFIXES"]:
        write_if_changed(os.path.join(args.out, "styledata", short_name(prefix) + ".cpp"),
                         module_source(prefix).encode())


if __name__ == "__main__":
    main()
