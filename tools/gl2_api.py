"""Reads tavik/gl2/gl2_api.txt, the one list of the model renderer's GL
functions and constants."""

import collections
import re

Param = collections.namedtuple("Param", "ctype name pointer")
Function = collections.namedtuple("Function", "name result params candidates checks before after")
Constant = collections.namedtuple("Constant", "name value")

# The scalar types a script value is converted to.
SCALARS = ("GLenum", "GLbitfield", "GLuint", "GLboolean", "GLint", "GLsizei",
           "GLintptr", "GLsizeiptr", "GLfloat", "GLclampf")

_PROTOTYPE = re.compile(r"^(.+?)\s*\b(gl\w+)\((.*)\)$")


def _param(text):
    text = text.strip()
    match = re.match(r"^(.*?)(\w+)$", text)
    ctype, name = match.group(1).strip(), match.group(2)
    return Param(ctype, name, "*" in ctype)


def _candidates(name, text):
    if text == "-":
        return [name]
    return [name] + [t if t.startswith("gl") else name + t for t in text.split()]


def read(path):
    functions, constants = [], []
    current = None
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].rstrip()
            if not line.strip():
                continue
            where = "%s:%d" % (path, number)
            if line.startswith("const GL_"):
                _, name, value = line.split()
                constants.append(Constant(name, int(value, 0)))
            elif line.startswith("    candidates:"):
                current["candidates"] = _candidates(current["name"], line.split(":", 1)[1].strip())
            elif line.startswith("    checks:"):
                for rule in line.split(":", 1)[1].split():
                    if rule.startswith("before:"):
                        current["before"].append(rule[len("before:"):])
                    elif rule.startswith("after:"):
                        current["after"].append(rule[len("after:"):])
                    else:
                        param, _, how = rule.partition("=")
                        current["checks"][param] = how
            else:
                match = _PROTOTYPE.match(line)
                if not match:
                    raise SystemExit("%s: not a prototype" % where)
                params = [p for p in match.group(3).split(",") if p.strip() and p.strip() != "void"]
                current = dict(name=match.group(2), result=match.group(1).strip(),
                               params=[_param(p) for p in params], candidates=None,
                               checks={}, before=[], after=[])
                functions.append(current)
    result = []
    for f in functions:
        if f["candidates"] is None:
            raise SystemExit("%s: %s has no candidates line" % (path, f["name"]))
        pointers = {p.name for p in f["params"] if p.pointer}
        if set(f["checks"]) != pointers:
            raise SystemExit("%s: %s must have one check per pointer parameter" % (path, f["name"]))
        for p in f["params"]:
            if not p.pointer and p.ctype not in SCALARS:
                raise SystemExit("%s: %s: unknown scalar type %s" % (path, f["name"], p.ctype))
        result.append(Function(f["name"], f["result"], f["params"], f["candidates"], f["checks"],
                               f["before"], f["after"]))
    names = [f.name for f in result]
    if names != sorted(names, key=lambda n: n.encode()):
        raise SystemExit("%s: functions must be in byte order of their names" % path)
    values = [c.value for c in constants]
    if values != sorted(values):
        raise SystemExit("%s: constants must be in ascending order of value" % path)
    return result, constants
