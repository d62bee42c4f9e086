#!/usr/bin/env python3
"""Generates the model renderer's GL tables from tavik/gl2/gl2_api.txt:

  gl2_entries.h        the entry types, their signature texts and the
                       importers' view of the entry table (GLEntries);
  uguugl_table.inc     the entry variables and their candidate names;
  uguu_functions.inc   the script GL module's functions and constants;

and, from tavik/gl2/gl_states.txt, gl_states.inc: the states the script GL
module's glGet*v answer, with their sizes and the extension each needs.
"""

import argparse
import os
import re

import gl2_api
from generated import write_if_changed

MODULE = "tavik.gl2.uguugl"
HEADER = "// Generated from tavik/gl2/gl2_api.txt; do not edit."


def type_name(f):
    """The entry's pointer type; its name is also its signature text."""
    return "tavik_gl2_uguugl_" + f.name


def c_params(f):
    return ", ".join("%s%s%s" % (p.ctype, "" if p.ctype.endswith("*") else " ", p.name)
                     for p in f.params) or "void"


def entries_header(functions):
    out = [HEADER,
           "#pragma once",
           "",
           "namespace tavik::gl2 {",
           ""]
    for f in functions:
        out.append("using %s = %s (*)(%s);" % (type_name(f), f.result, c_params(f)))
    out += ["",
            "// The entry variables tavik.gl2.uguugl publishes, each with its text.",
            "namespace published {"]
    for f in functions:
        out.append("inline constexpr capi::published_variable<%s> %s{\"%s\", \"%s\", \"%s\"};"
                   % (type_name(f), f.name, MODULE, f.name, type_name(f)))
    out += ["}  // namespace published",
            "",
            "inline constexpr int entry_count = %d;" % len(functions),
            "",
            "// The addresses of tavik.gl2.uguugl's entry variables, as an importing",
            "// module holds them; each accessor reads the variable at the moment of",
            "// the call and refuses an entry that load() has not filled.",
            "struct GLEntries {"]
    for f in functions:
        out.append("    %s* %s_slot = nullptr;" % (type_name(f), f.name))
    out.append("")
    for f in functions:
        out.append("    %s %s() const { return loaded(*%s_slot, \"%s\"); }"
                   % (type_name(f), f.name, f.name, f.name))
    out += ["",
            "    // Takes every entry's address from tavik.gl2.uguugl, in table order,",
            "    // each checked against its signature text.",
            "    void import() {"]
    for f in functions:
        out.append("        capi::import_variable(published::%s, %s_slot);" % (f.name, f.name))
    out += ["    }",
            "};",
            "",
            "}  // namespace tavik::gl2",
            ""]
    return "\n".join(out)


def loader_table(functions):
    out = [HEADER, "// Included by tavik/gl2/uguugl.cpp.", ""]
    out.append("namespace entries {")
    for f in functions:
        out.append("%s %s = nullptr;" % (type_name(f), f.name))
    out += ["}  // namespace entries", ""]
    for f in functions:
        names = ", ".join('"%s"' % c for c in f.candidates)
        out.append("const char* const %s_candidates[] = {%s, nullptr};" % (f.name, names))
    out += ["", "const EntryRow entry_rows[] = {"]
    for f in functions:
        out.append("    {published::%s.name, reinterpret_cast<void**>(&entries::%s), %s_candidates},"
                   % (f.name, f.name, f.name))
    out += ["};", ""]
    # Each variable is published as its entry's declared type: one that
    # differs does not compile.
    out.append("void publish_entries(PyObject* module) {")
    for f in functions:
        out.append("    capi::publish(module, published::%s, &entries::%s);" % (f.name, f.name))
    out += ["}", ""]
    return "\n".join(out)


def convert(p, arg):
    t = p.ctype
    if t in ("GLenum", "GLbitfield", "GLuint"):
        return "capi::to_int<std::uint32_t>(%s, \"%s\")" % (arg, t)
    if t == "GLboolean":
        return "capi::to_int<std::uint8_t>(%s, \"GLboolean\")" % arg
    if t in ("GLint", "GLsizei"):
        return "capi::to_int<std::int32_t>(%s, \"%s\")" % (arg, t)
    if t in ("GLintptr", "GLsizeiptr"):
        return "capi::to_int<long long>(%s, \"%s\")" % (arg, t)
    return "gl_float(%s)" % arg


def result(f, call):
    r = f.result
    if r == "void":
        return ["        %s;" % call, None]
    if r in ("GLenum", "GLuint"):
        return ["        std::uint32_t result = %s;" % call, "capi::py_int(result)"]
    if r == "GLboolean":
        return ["        std::uint8_t result = %s;" % call, "capi::py_int(result)"]
    if r == "GLint":
        return ["        std::int32_t result = %s;" % call, "capi::py_int(result)"]
    if r == "const GLubyte *":
        return ["        const GLubyte* result = %s;" % call,
                "proxy_return_string(reinterpret_cast<const char*>(result))"]
    raise SystemExit("unknown result type %s of %s" % (r, f.name))


def widen(expression, f):
    """A byte count in 64 bits: every scalar parameter it names is widened
    before any arithmetic, so that no product of counts can overflow."""
    scalars = {p.name for p in f.params if not p.pointer}
    return re.sub(r"\b[A-Za-z_]\w*\b",
                  lambda m: "wide(%s)" % m.group(0) if m.group(0) in scalars else m.group(0),
                  expression)


CHECK_KINDS = {"in": "memory::read", "in?": "memory::read_or_null",
               "out": "memory::write", "out?": "memory::write_or_null"}


def writes_back(f):
    """Whether GL gives the caller something: a result, or memory it fills
    (a value read back, a name made)."""
    return f.result != "void" or any(f.checks.get(p.name, "").partition(":")[0] in ("out", "out?")
                                     for p in f.params if p.pointer)


def wrapper(f):
    n = len(f.params)
    qualified = "tavik.gl2.uguu." + f.name
    if n == 0:
        head = "PyObject* w_%s(PyObject*, PyObject*) noexcept {" % f.name
        args = []
    elif n == 1:
        head = "PyObject* w_%s(PyObject*, PyObject* arg) noexcept {" % f.name
        args = ["arg"]
    else:
        head = "PyObject* w_%s(PyObject*, PyObject* args, PyObject* kwds) noexcept {" % f.name
        args = ["a[%d]" % i for i in range(n)]
    out = [head, "    return call_gl(\"%s\", [&] {" % qualified]
    if n >= 2:
        names = ", ".join('"%s"' % p.name for p in f.params)
        out += ["        static const char* const names[] = {%s};" % names,
                "        capi::arg a[%d] = {};" % n,
                "        capi::parse_into(\"%s\", args, kwds, names, %d, %d, a);" % (f.name, n, n)]
    # Pointers first, whatever their places: a bad pointer is reported
    # before any scalar is converted.
    for p, arg in zip(f.params, args):
        if p.pointer:
            out.append("        owned p_%s = get_ptr(%s);" % (p.name, arg))
    for p, arg in zip(f.params, args):
        if not p.pointer:
            out.append("        const auto %s = %s;" % (p.name, convert(p, arg)))
    out.append("        const auto entry = gl.%s();" % f.name)
    for p in f.params:
        if not p.pointer:
            continue
        how = f.checks[p.name]
        if how == "string":
            out.append("        check_string(p_%s, \"%s\");" % (p.name, p.name))
        elif how != "raw":
            kind, _, need = how.partition(":")
            need = widen(need, f)
            out.append("        check_memory(p_%s, \"%s\", %s, %s);" % (p.name, p.name, CHECK_KINDS[kind], need))
    for step in f.before:
        out.append("        %s;" % step)
    # GL answers nothing and makes no name where no context is current: a
    # value or name read back there would be a silent zero.
    if writes_back(f):
        out.append("        require_current_context();")
    values = []
    for p in f.params:
        if p.pointer:
            values.append("static_cast<%s>(address_of(p_%s))" % (p.ctype, p.name))
        else:
            values.append(p.name)
    call = "entry(%s)" % ", ".join(values)
    body, value = result(f, call)
    out.append(body)
    for step in f.after:
        out.append("        %s;" % step)
    out.append("        return %s;" % (value or "capi::none()"))
    out += ["    });", "}", ""]
    return out


def script_functions(functions, constants):
    out = [HEADER, "// Included by tavik/gl2/uguu.cpp.", ""]
    for f in functions:
        out += wrapper(f)
    out.append("PyMethodDef gl_methods[] = {")
    for f in functions:
        n = len(f.params)
        if n == 0:
            out.append("    {\"%s\", w_%s, METH_NOARGS, nullptr}," % (f.name, f.name))
        elif n == 1:
            out.append("    {\"%s\", w_%s, METH_O, nullptr}," % (f.name, f.name))
        else:
            out.append("    {\"%s\", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(w_%s)), "
                       "METH_VARARGS | METH_KEYWORDS, nullptr}," % (f.name, f.name))
    out += ["    capi::end_of_methods,", "};", ""]
    out.append("const GLConstant gl_constants[] = {")
    for c in constants:
        out.append("    {\"%s\", 0x%04X}," % (c.name, c.value))
    out += ["};", ""]
    return "\n".join(out)


def read_states(path, constants):
    """(states, crashing): states as (value, size, count_of, extension or
    None, name), one per value (a core line wins over an extension's)."""
    by_value, crashing = {}, []
    known = dict((c.name, c.value) for c in constants)
    for number, line in enumerate(open(path), 1):
        line = line.split("#", 1)[0].split()
        if not line:
            continue
        where = "%s:%d" % (path, number)
        if line[0] == "crash":
            crashing.append(int(line[2], 0))
            continue
        source, name, value, size = line
        value = int(value, 0)
        core = re.match(r"^es3?[.0-9]+$", source) is not None
        if source == "es2.0" and known.get(name) != value:
            raise SystemExit("%s: the ES 2.0 state %s is not among the constants with value 0x%04X"
                             % (where, name, value))
        count_of = 0
        if size.startswith("count:"):
            count_of, size = int(size[6:], 0), 0
        else:
            size = int(size)
        entry = (value, size, count_of, None if core else source, name)
        old = by_value.get(value)
        if old is not None and (old[3] is None) == core:
            raise SystemExit("%s: 0x%04X is listed twice" % (where, value))
        if old is None or core:
            by_value[value] = entry
    for value, size, count_of, extension, name in by_value.values():
        counter = by_value.get(count_of)
        if count_of and (counter is None or counter[1] != 1 or counter[3] != extension):
            raise SystemExit("%s: the count of %s must be a state of one value listed with it" % (path, name))
    return [by_value[v] for v in sorted(by_value)], sorted(crashing)


def states_table(states, crashing):
    extensions = sorted(set(s[3] for s in states if s[3]))
    out = [HEADER.replace("gl2_api.txt", "gl_states.txt"), "// Included by tavik/gl2/uguu_checks.cpp.", "",
           "// The extensions a state may need; -1 below is a core state.",
           "const char* const gl_state_extensions[] = {"]
    out += ["    \"%s\"," % e for e in extensions]
    out += ["};", "", "// In ascending order of value.", "const GLState gl_states[] = {"]
    for value, size, count_of, extension, name in states:
        out.append("    {0x%04X, %d, 0x%04X, %d},  // %s" % (value, size, count_of,
                                                         extensions.index(extension) if extension else -1, name))
    out += ["};", "", "// Names the driver lists but crashes on, whatever the context lists.",
            "const long long gl_crashing_states[] = {" + ", ".join("0x%04X" % v for v in crashing) + "};", ""]
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", required=True)
    ap.add_argument("--states", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    functions, constants = gl2_api.read(args.list)
    states, crashing = read_states(args.states, constants)
    os.makedirs(args.out, exist_ok=True)
    outputs = {
        "gl2_entries.h": entries_header(functions),
        "uguugl_table.inc": loader_table(functions),
        "uguu_functions.inc": script_functions(functions, constants),
        "gl_states.inc": states_table(states, crashing),
    }
    for name, text in outputs.items():
        write_if_changed(os.path.join(args.out, name), text.encode())


if __name__ == "__main__":
    main()
