#!/usr/bin/env python3
"""Fails when a C API idiom that capi/ wraps is written again outside capi/.

Each of these has one home in the helper layer; written by hand elsewhere it
is the same code with its own error handling, and the next fault is mended in
one copy only.  Usage: tools/check_idioms.py [PATH ...] (default: the tree's
native sources).  Prints file:line: rule for each finding; exit status 1 when
there is any.  `--self-test` runs the rules over the cases below instead.
"""

import os
import re
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Every folder of native sources except capi/, the layer these idioms live in.
FOLDERS = ("src", "tavik", "native", "ios", "include", "tests", "bench", "fuzz", "tools")
SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".mm", ".inc")

# (rule, pattern, what to use instead), matched against code with comments
# and string literals blanked out.
RULES = [
    ("raw PyIter_Next loop", re.compile(r"\bPyIter_Next\b"), "capi iteration with owned items"),
    ("raw PyNumber_ call", re.compile(r"\bPyNumber_\w+"), "capi/number.h"),
    ("PyGetSetDef table", re.compile(r"\bPyGetSetDef\b"), "capi::field lists (capi/type.h)"),
    ("PyMemberDef table", re.compile(r"\bPyMemberDef\b"), "capi::member (capi/type.h)"),
    ("PyErr_Fetch/PyErr_Restore", re.compile(r"\bPyErr_(Fetch|Restore)\b"), "capi/scope.h's exception scopes"),
    ("PyErr_WriteUnraisable", re.compile(r"\bPyErr_WriteUnraisable\b"), "capi::write_unraisable"),
    ("Py_BEGIN/END_ALLOW_THREADS", re.compile(r"\bPy_(BEGIN|END)_ALLOW_THREADS\b"), "capi::without_gil"),
    ("PyEval_SaveThread/RestoreThread", re.compile(r"\bPyEval_(SaveThread|RestoreThread)\b"), "capi::without_gil"),
    ("PyGILState_ call", re.compile(r"\bPyGILState_\w+"), "capi::with_gil"),
    ("PyArg_Parse* call", re.compile(r"\bPyArg_(Parse|VaParse|UnpackTuple)\w*"), "capi::parse (capi/args.h)"),
    ("Py_BuildValue", re.compile(r"\bPy_(Va)?BuildValue\b"), "capi::tuple_of / capi::list_of (capi/object.h)"),
    ("raw PyObject_Call* call", re.compile(r"\bPyObject_Call(Method|Function|Object)\w*"),
     "capi::call / capi::call_method"),
    ("PySequence_Fast loop", re.compile(r"\bPySequence_Fast\w*"), "capi::iterate"),
    ("raw PyObject_GetIter", re.compile(r"\bPyObject_GetIter\b"), "capi::iterate"),
    ("raw PyObject_RichCompare", re.compile(r"\bPyObject_RichCompare(Bool)?\b"),
     "capi::compare / capi::holds / capi::rich_compare (capi/number.h)"),
    ("PyErr_ExceptionMatches", re.compile(r"\bPyErr_(Given)?ExceptionMatches\b"),
     "capi::or_null_on, or capi::try_except / handle_pending to handle it"),
    ("PyErr_Clear", re.compile(r"\bPyErr_Clear\b"),
     "capi::or_null_on, capi::report_failure or a capi/scope.h scope"),
    ("traceback entry made by hand", re.compile(r"\b(PyCode_NewEmpty|PyFrame_New|PyTraceBack_Here)\b"),
     "capi::traced"),
    ("capi's own detail", re.compile(r"\bdetail::(add_traceback|held_unary|held_binary|item_value|container_of)\b|"
                                     r"\bcapi::detail::"), "the public capi call it serves (capi::traced, ...)"),
]

# The calls capi wraps are read from capi itself: a declaration there says
# which raw calls it stands for, in a comment on its line or standing
# alone on the line above it,
#
#   owned list_copy(PyObject* o);  // wraps PySequence_List
#   // wraps PyDict_GetItemString: capi::dict_item / capi::module_handle::global
#
# and each such call written elsewhere is refused, naming the declaration
# (or the text after the colon) as what to use instead.  Every C API call
# capi's own sources make is either so named, matched by a rule above, or
# listed in DIRECT below; a wrapper added without saying what it wraps
# fails the self-test.
CAPI = os.path.join(TOP, "capi")
WRAPS = re.compile(r"//\s*wraps\s+((?:_?Py\w+)(?:\s*,\s*_?Py\w+)*)\s*(?::\s*(.+?))?\s*$")
DECLARED = re.compile(r"\b(\w+)\s*\(")
API_CALL = re.compile(r"\b(_?Py[A-Za-z]*_\w+|Py_[A-Z]\w*)\s*\(")


def capi_sources(folder=CAPI):
    """(file name, text) of each of capi's sources."""
    return [(name, read(os.path.join(folder, name))) for name in sorted(os.listdir(folder))
            if name.endswith(SUFFIXES)]


def wrapped_calls(sources):
    """{raw call: set of what to use instead}, from the sources' `// wraps` comments."""
    wrapped = {}
    for name, text in sources:
        lines = text.split("\n")
        for i, line in enumerate(lines):
            m = WRAPS.search(line)
            if not m:
                continue
            instead = m.group(2)
            if not instead:
                code = [line[:m.start()]] + lines[i + 1:i + 4]
                declared = next((d.group(1) for c in code for d in [DECLARED.search(blank(c))] if d), None)
                if declared is None:
                    raise SystemExit("capi/%s:%d: a `// wraps` comment stands over no declaration" % (name, i + 1))
                instead = "capi::" + declared
            for raw in re.split(r"\s*,\s*", m.group(1)):
                wrapped.setdefault(raw, set()).add("%s (capi/%s)" % (instead, name))
    return wrapped


def wrapped_rules(wrapped):
    return [("raw " + raw, re.compile(r"\b%s\b" % re.escape(raw)), " or ".join(sorted(instead)))
            for raw, instead in sorted(wrapped.items())]


# The C API calls capi makes that modules make directly too: reference
# counts and type checks, values made from C values and read back from
# exact types, and the interpreter's own state.  None of them runs script
# code or stands for more than itself.
DIRECT = {
    # reference counts, layout and the trashcan
    "Py_INCREF", "Py_DECREF", "Py_XINCREF", "Py_XDECREF", "Py_CLEAR", "Py_XSETREF", "Py_VISIT", "Py_TYPE",
    "Py_SIZE", "Py_TRASHCAN_SAFE_BEGIN", "Py_TRASHCAN_SAFE_END", "PyObject_GC_UnTrack", "PyObject_ClearWeakRefs",
    # type checks
    "PyByteArray_Check", "PyCFunction_Check", "PyFloat_CheckExact", "PyInt_Check", "PyList_CheckExact",
    "PyLong_Check", "PyString_Check", "PyTuple_CheckExact", "PyType_Check", "PyType_IsSubtype", "PyUnicode_Check",
    "PyExceptionInstance_Class",
    # values made from C values, and read from objects of a known type
    "PyFloat_FromDouble", "PyInt_FromLong", "PyInt_FromSsize_t", "PyLong_FromLongLong",
    "PyLong_FromUnsignedLongLong", "PyString_FromString", "PyString_InternFromString", "PyString_FromFormatV",
    "PyByteArray_AS_STRING", "PyByteArray_GET_SIZE", "PyFloat_AS_DOUBLE", "PyInt_AS_LONG", "PyString_AS_STRING",
    "PyString_GET_SIZE", "PyTuple_GET_ITEM", "PyTuple_GET_SIZE", "PyCFunction_GET_SELF", "PyModule_GetName",
    "PyUnicode_AsASCIIString", "PyUnicode_AsEncodedString",
    # containers made empty, filled in a loop, or read as an exact dict
    # holds them (a borrowed item, used before any script code runs)
    "PyTuple_New", "PyList_New", "PyDict_New", "PyTuple_SET_ITEM", "PyList_SET_ITEM", "PyDict_Size",
    "PyDict_GetItem", "PyDict_Next",
    # exceptions set, looked at and warned of
    "PyErr_Occurred", "PyErr_SetString", "PyErr_NoMemory", "PyErr_NormalizeException", "PyErr_WarnEx",
    # the interpreter's own state, and a type's dictionary changed in place
    "PyThreadState_GET", "PyThread_get_thread_ident", "Py_GetVersion", "PyOS_snprintf", "PyImport_AddModule",
    "PyImport_GetModuleDict", "PyType_Modified", "PyDescr_NewMethod",
}


def unclassified_calls(sources, wrapped):
    """capi's C API calls that no rule names and DIRECT does not list."""
    rules = RULES + wrapped_rules(wrapped)
    calls = {m.group(1) for _, text in sources for m in API_CALL.finditer(blank(text))}
    return sorted(c for c in calls - DIRECT if not any(p.search(c + "(") for _, p, _ in rules))


# A type's method table goes to capi::add_type, which checks its end; set
# through a pointer too (`type->tp_methods = ...`); a comparison is no set.
RULES.append(("tp_methods set by hand", re.compile(r"(\.|->)\s*tp_methods\s*=(?!=)"),
              "type_options::methods of capi::add_type"))

# A collector slot is a capi::gc_fields member (`draw_gc::traverse`) or a
# function of the file's own (or of its folder) whose body is one of
# gc_fields' `_with` forms, set through a type or a pointer to one.
# Anything else, a cast or an `&` in front, or a variable, is written by hand.
SLOT = re.compile(r"(?:\.|->)\s*tp_(traverse|clear)\s*=(?!=)\s*([^,;}\\\n]*?)\s*[,;}\\\n]")
GC_MEMBER = re.compile(r"^[A-Za-z_][\w:<>, &*]*::(traverse|clear)$")
PLAIN_NAME = re.compile(r"^[A-Za-z_]\w*$")
GC_FORMS = {"traverse": "traverse_with", "clear": "clear_with"}


def split_text(text):
    """(code, comments): the text with comments and string/char literals
    replaced by spaces, and the text of its `//` comments alone (all else
    spaces); newlines kept in both, so line numbers hold."""
    out, notes = [], []
    i, n = 0, len(text)

    def keep(piece, note=False):
        blanked = re.sub(r"[^\n]", " ", piece)
        out.append(blanked if note else piece)
        notes.append(piece if note else blanked)

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            keep(text[i:j], note=True)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            notes.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i)
            delim = ")" + text[i + 2:k] + '"'
            j = text.find(delim, k)
            j = n if j < 0 else j + len(delim)
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            notes.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator 1'000
                out.append(c)
                notes.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + (c if j - i >= 2 else ""))
            notes.append(" " * (j - i))
            i = j
        else:
            out.append(c)
            notes.append(c if c == "\n" else " ")
            i += 1
    return "".join(out), "".join(notes)


def blank(text):
    """The text with comments and string/char literals replaced by spaces
    (newlines kept, so line numbers hold)."""
    return split_text(text)[0]


def function_body(code, name):
    """The body of the function `name` defined in code, or None."""
    m = re.search(r"\b%s\s*\([^;{)]*\)\s*(noexcept\s*)?\{" % re.escape(name), code)
    if not m:
        return None
    depth, i = 1, m.end()
    while i < len(code) and depth:
        depth += {"{": 1, "}": -1}.get(code[i], 0)
        i += 1
    return code[m.end():i]


# A tuple or list of a fixed size whose items are set one by one at fixed
# indexes is what capi::tuple_of / list_of build, however the container is
# held (`= check(...)`, `owned::steal(...)`, braces).  One of a size known
# only at run time, or filled by a loop, is not: only a literal size, or a
# named constant, with an item set at a literal index in the same block, is
# reported.
FIXED_NEW = re.compile(r"\b(\w+)\s*[=({]\s*(?:[\w:]*\b(?:check|steal)\(\s*)?Py(Tuple|List)_New\(\s*(\w+)\s*\)")


def fixed_size(code, size):
    """Whether a container's size is a positive literal or a named constant."""
    if size.isdigit():
        return int(size) > 0
    name = re.escape(size)
    return bool(re.search(r"\b(constexpr|const)\b[^;=()]*\b%s\s*[={]" % name, code) or
                re.search(r"#\s*define\s+%s\b" % name, code) or
                re.search(r"\benum\b[^;{]*\{[^}]*\b%s\b" % name, code))


def rest_of_block(code, start):
    """The code from start to the end of the block that holds it."""
    depth, i = 0, start
    while i < len(code):
        depth += {"{": 1, "}": -1}.get(code[i], 0)
        if depth < 0:
            break
        i += 1
    return code[start:i]


def hand_built(code):
    """Line numbers of fixed-size tuples and lists filled item by item."""
    for m in FIXED_NEW.finditer(code):
        name, kind, size = m.group(1), m.group(2), m.group(3)
        if not fixed_size(code, size):
            continue
        at = r"\bPy%s_(SET_ITEM|SetItem)\(\s*%s(\.get\(\))?\s*,\s*" % (kind, re.escape(name))
        fixed = re.compile(at + r"\d+\s*,")
        # A running index (`i++`) set twice or more in the block is the same
        # filling one by one, however it is counted.
        running = re.compile(at + r"(\w+\s*\+\+|\+\+\s*\w+)\s*,")
        # From the end of the statement: a brace initialiser closes its own block.
        end = code.find(";", m.end())
        block = rest_of_block(code, m.end() if end < 0 else end)
        if fixed.search(block) or len(running.findall(block)) >= 2:
            yield code.count("\n", 0, m.start()) + 1


# A macro that reads an object's layout without looking at its type, applied
# to what a call script code can replace gave back (a builtin, a module
# global, an attribute or method, an item or iteration of a script
# container): script code may answer with any type, and the macro then reads
# another object's memory.  Each such value is checked (PyList_CheckExact,
# capi::check_exact, check_cast, ...) or read through capi (iterate, item,
# byte_string, to_int) before such a macro reads it.
RAW_MACRO = (r"\bPy(List_(GET_SIZE|GET_ITEM|SET_ITEM)|Tuple_(GET_SIZE|GET_ITEM|SET_ITEM)|String_(AS_STRING|GET_SIZE)"
             r"|Int_AS_LONG|Long_AS_LONG|Float_AS_DOUBLE|Unicode_(AS_UNICODE|AS_DATA|GET_SIZE|GET_DATA_SIZE)"
             r"|ByteArray_(AS_STRING|GET_SIZE))\s*\(\s*")
# What gives a script-made value.  A method of a str made here
# (capi::py_str("...").format) is the interpreter's own: script code cannot
# replace it.
SCRIPT_CALL = (r"(?:capi::)?(?:(?:call|call_tuple|call_with_keywords|getattr|getattr_or_null|attribute_path|builtin"
               r"|import_from|item|untyped_item|subscript|subscript_or_null|get_item|dict_item)\b"
               r"|call_method\b(?!\s*\(\s*(?:capi::)?py_str\()|[\w:]*(?:\.|->)(?:global|lookup)\b)\s*\(")
# Where such a value gets a name: `owned x = call(...)`, `x = ...`, the
# loop variable of capi::iterate, the names of capi::unpack.
SCRIPT_NAMED = [
    re.compile(r"\b(\w+)\s*=\s*" + SCRIPT_CALL),
    re.compile(r"\bfor\s*\(\s*(?:const\s+)?(?:(?:capi::)?owned|auto)\s*&?\s*(\w+)\s*:\s*(?:capi::)?iterate\b"),
    re.compile(r"\bauto\s*&?\s*\[([\w\s,]+)\]\s*=\s*(?:capi::)?unpack\b"),
]
TYPE_CHECK = r"\b(Py\w+_Check(Exact)?|check_exact|check_cast|check_argument_type|is_instance)\s*\(\s*%s\b"
# The name declared or set again: from there it holds another value (one a
# script call gives is looked at as a value of its own).
SET_AGAIN = r"(\b(owned|auto|PyObject\s*\*)\s*&?\s*%s\s*[=({;]|(?<![\w.>])%s\s*=(?!=))"


def unchecked_script_results(code):
    """Line numbers of raw macros reading a script-made value unchecked."""
    found = set()
    for m in re.finditer(RAW_MACRO + SCRIPT_CALL, code):
        found.add(code.count("\n", 0, m.start()) + 1)
    for pattern in SCRIPT_NAMED:
        for m in pattern.finditer(code):
            rest = rest_of_block(code, m.end())
            for name in (n.strip() for n in m.group(1).split(",")):
                again = re.search(SET_AGAIN % (re.escape(name), re.escape(name)), rest)
                scope = rest[:again.start()] if again else rest
                use = re.search(RAW_MACRO + r"%s\b" % re.escape(name), scope)
                if use and not re.search(TYPE_CHECK % re.escape(name), scope[:use.start()]):
                    found.add(code.count("\n", 0, m.end() + use.start()) + 1)
    return found


# A line that must use the interpreter directly (a test comparing capi with
# the interpreter's own answer, a test of a capi scope done by hand) says so,
# and why, in a `//` comment on that line: `// idioms: by hand, <reason>`,
# the reason two words or more.  The same words in a string are no mark.
BY_HAND = re.compile(r"//.*\bidioms: by hand,\s*([A-Za-z'_]+[^A-Za-z'_]+[A-Za-z'_]{2,})")


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def check_file(path, shown):
    # A collector slot's function may be written in another file of the
    # module, beside it in the same folder.
    folder = os.path.dirname(os.path.abspath(path))
    siblings = [read(os.path.join(folder, name)) for name in sorted(os.listdir(folder))
                if name.endswith(SUFFIXES) and os.path.join(folder, name) != os.path.abspath(path)]
    return ["%s:%d: %s; instead: %s" % (shown, number, rule, instead)
            for number, rule, instead in findings_in(read(path), siblings)]


def slot_body(name, code, siblings):
    """The body of a slot's function, in the file or beside it."""
    for text in [code] + [blank(s) for s in siblings if re.search(r"\b%s\b" % re.escape(name), s)]:
        body = function_body(text, name)
        if body is not None:
            return body
    return None


_rules = []


def all_rules():
    """The rules above and one for each call capi says it wraps."""
    if not _rules:
        _rules.extend(RULES + wrapped_rules(wrapped_calls(capi_sources())))
    return _rules


def findings_in(text, siblings=()):
    code, notes = split_text(text)
    findings = []
    lines = code.split("\n")
    exempt = {number for number, line in enumerate(notes.split("\n"), 1) if BY_HAND.search(line)}
    for number, line in enumerate(lines, 1):
        if number in exempt:
            continue
        for rule, pattern, instead in all_rules():
            if pattern.search(line):
                findings.append((number, rule, instead))
    for number in hand_built(code):
        if number not in exempt:
            findings.append((number, "hand-built tuple/list", "capi::tuple_of / capi::list_of (capi/object.h)"))
    for number in unchecked_script_results(code):
        if number not in exempt:
            findings.append((number, "raw macro on a script result",
                             "a type check first, or capi::iterate / item / byte_string / to_int"))
    for m in SLOT.finditer(code):
        slot, value = m.group(1), m.group(2)
        if value in ("nullptr", "NULL", "0") or (GC_MEMBER.match(value) and "(" not in value):
            continue
        # A plain name is a function whose body is gc_fields' form; one with
        # no body to be found (a variable, a pointer) is taken on trust by
        # no one.
        if PLAIN_NAME.match(value):
            body = slot_body(value, code, siblings)
            if body is not None and GC_FORMS[slot] in body:
                continue
        number = code.count("\n", 0, m.start()) + 1
        findings.append((number, "hand-written tp_" + slot, "capi::gc_fields (capi/gc_fields.h)"))
    return sorted(findings)


# (code, the rules it must raise): each rule caught, and the forms capi
# offers let through.
SELF_TEST = [
    ('Py_BuildValue("(ii)", 1, 2);', {"Py_BuildValue"}),
    ('PyArg_ParseTuple(args, "i", &n);', {"PyArg_Parse* call"}),
    ('PyArg_ParseTupleAndKeywords(args, kwds, "i", names, &n);', {"PyArg_Parse* call"}),
    ('PyObject_CallMethod(o, "f", nullptr);', {"raw PyObject_Call* call"}),
    ('PyObject_CallFunctionObjArgs(f, a, nullptr);', {"raw PyObject_Call* call"}),
    ('PyThreadState* s = PyEval_SaveThread(); PyEval_RestoreThread(s);', {"PyEval_SaveThread/RestoreThread"}),
    ('PyGILState_STATE s = PyGILState_Ensure();', {"PyGILState_ call"}),
    ('owned f = check(PySequence_Fast(o, "")); PySequence_Fast_GET_ITEM(f.get(), 0);', {"PySequence_Fast loop"}),
    ('owned it = check(PyObject_GetIter(o));', {"raw PyObject_GetIter"}),
    ('bool lt = PyObject_RichCompareBool(a, b, Py_LT) == 1;', {"raw PyObject_RichCompare"}),
    ('owned r = capi::check(PyObject_RichCompare(a, b, Py_EQ));', {"raw PyObject_RichCompare"}),
    ('if (capi::compare(a, b, Py_LT) || capi::holds(a, b, Py_NE)) r = capi::rich_compare(a, b, Py_EQ);', set()),
    ('EXPECT_EQ(PyObject_RichCompareBool(a, a, Py_EQ), 1);  // idioms: by hand, the interpreter\'s own answer',
     set()),
    ('PyTypeObject T = {.tp_traverse = (traverseproc)visit,};', {"hand-written tp_traverse"}),
    ('PyTypeObject T = {.tp_clear = &drop};', {"hand-written tp_clear"}),
    ('PyTypeObject T = {.tp_traverse = reinterpret_cast<traverseproc>(visit),};', {"hand-written tp_traverse"}),
    ('int visit(PyObject* o, visitproc v, void* a) { Py_VISIT(o); return 0; }\n'
     'PyTypeObject T = {.tp_traverse = visit,};', {"hand-written tp_traverse"}),
    ('PyTypeObject T = {.tp_traverse = draw_gc::traverse, .tp_clear = draw_gc::clear,};', set()),
    ('int visit(PyObject* o, visitproc v, void* a) noexcept { return gc::traverse_with(o, v, a, f); }\n'
     'PyTypeObject T = {.tp_traverse = visit,};', set()),
    ('owned t = capi::tuple_of(1, 2); capi::call_method(o, "f", t); // Py_BuildValue("(ii)")', set()),
    ('const char* doc = "PyObject_CallMethod and PyArg_ParseTuple are named here";', set()),
    ('for (owned item : capi::iterate(o)) use(item);', set()),
    ('EXPECT_EQ(PyObject_GetIter(Py_None), nullptr);  // idioms: by hand, the interpreter\'s own message', set()),
    ('PyObject_GetIter(o);  // by hand', {"raw PyObject_GetIter"}),
    ('PyObject_GetIter(o);  // idioms: by hand', {"raw PyObject_GetIter"}),
    ('PyObject_GetIter(o);  // idioms: by hand,', {"raw PyObject_GetIter"}),
    ('owned l = capi::check(PyList_New(2));\nPyList_SET_ITEM(l.get(), 0, x.release());\n'
     'PyList_SET_ITEM(l.get(), 1, y.release());', {"hand-built tuple/list"}),
    ('PyObject* t = PyTuple_New(1);\nPyTuple_SetItem(t, 0, o);', {"hand-built tuple/list"}),
    ('owned l = capi::list_of(x, y); owned t = capi::tuple_of(1, "a");', set()),
    ('owned l = capi::check(PyList_New(16));\nfor (int i = 0; i < 16; i++) PyList_SET_ITEM(l.get(), i, f(i));', set()),
    ('owned a = capi::check(PyTuple_New(n + 2));\nPyTuple_SET_ITEM(a.get(), 0, s.release());', set()),
    ('owned e = capi::check(PyTuple_New(0)); capi::call_tuple(f, e.get());', set()),
    ('{ owned t = capi::check(PyTuple_New(4)); fill(t.get()); }\n{ PyTuple_SET_ITEM(t.get(), 0, x); }', set()),
    ('owned t = capi::check(PyTuple_New(2));  // idioms: by hand, a tuple the test compares\n'
     'PyTuple_SET_ITEM(t.get(), 0, a);', set()),
    ('owned t = owned::steal(PyTuple_New(2));\nPyTuple_SET_ITEM(t.get(), 0, a);', {"hand-built tuple/list"}),
    ('owned t{capi::check(PyTuple_New(2))};\nPyTuple_SET_ITEM(t.get(), 0, a);', {"hand-built tuple/list"}),
    ('constexpr Py_ssize_t pair = 2;\nowned t = capi::check(PyTuple_New(pair));\nPyTuple_SET_ITEM(t.get(), 0, a);',
     {"hand-built tuple/list"}),
    ('owned t = capi::check(PyTuple_New(count));\nPyTuple_SET_ITEM(t.get(), 0, a);', set()),
    ('owned t = capi::check(PyTuple_Pack(2, a, b));', {"raw PyTuple_Pack"}),
    ('owned r = capi::check(PyObject_Call(f, args, nullptr));', {"raw PyObject_Call"}),
    ('owned r = capi::check(PyEval_CallObject(f, args));', {"raw PyEval_CallObject"}),
    ('owned r = capi::check(PyEval_CallObjectWithKeywords(f, args, kwds));', {"raw PyEval_CallObjectWithKeywords"}),
    ('owned r = capi::call_tuple(f, args, kwds);', set()),
    ('T.tp_traverse = box_gc::traverse;\nT.tp_clear = box_gc::clear;', set()),
    ('T.tp_traverse = (traverseproc)visit;', {"hand-written tp_traverse"}),
    ('PyTypeObject T = {.tp_methods = probe_methods,};', {"tp_methods set by hand"}),
    ('capi::add_type(m, "Probe", &ProbeType, {.methods = probe_methods});', set()),
    # What a newcomer planted, one at a time, before the check named it.
    ('owned x = owned::borrow(PySequence_ITEM(t, 0));', {"raw PySequence_ITEM"}),
    ('if (PyObject_HasAttrString(o, "flip")) flip(o);', {"raw PyObject_HasAttrString"}),
    ('PyObject* g = PyDict_GetItemString(PyModule_GetDict(module), "gorble");',
     {"raw PyDict_GetItemString", "raw PyModule_GetDict"}),
    ('capi::check_status(PyDict_SetItemString(globals, "priority", p.get()));', {"raw PyDict_SetItemString"}),
    ('PyModule_AddIntConstant(module, "BLIT", 0);', {"raw PyModule_AddIntConstant"}),
    ('PyModule_AddStringConstant(module, "version", "1");', {"raw PyModule_AddStringConstant"}),
    ('if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw;', {"PyErr_ExceptionMatches"}),
    ('if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw;\nPyErr_Clear();',
     {"PyErr_ExceptionMatches", "PyErr_Clear"}),
    ('PyCodeObject* c = PyCode_NewEmpty("f.cpp", "init f", 0);', {"traceback entry made by hand"}),
    ('capi::detail::add_traceback("m.f", __FILE__, __LINE__);', {"capi's own detail"}),
    ('return capi::traced([&] { return std::string("m.") + name; }, [&] { return step(); });', set()),
    ('PyFrameObject* f = PyFrame_New(PyThreadState_GET(), c, g, nullptr);\nPyTraceBack_Here(f);',
     {"traceback entry made by hand"}),
    ('PyMethodDef fs[] = {{"render", render, METH_O, nullptr}};\nPy_InitModule4("m", fs, nullptr, nullptr, 1013);',
     {"raw Py_InitModule4"}),
    ('PyTypeObject* t = &ProbeType;\nt->tp_methods = probe_methods;\nPyType_Ready(t);',
     {"tp_methods set by hand", "raw PyType_Ready"}),
    ('capi::check_status(PyDict_DelItemString(attributes.get(), "_type"));', {"raw PyDict_DelItemString"}),
    ('if (PyErr_GivenExceptionMatches(type, PyExc_KeyError)) return;', {"PyErr_ExceptionMatches"}),
    ('Py_InitModule4_64("m", fs, nullptr, nullptr, 1013);', {"raw Py_InitModule4_64"}),
    # And what capi offers for each, let through.
    ('owned x = capi::item(t, 0); owned f = capi::getattr_or_null(o, "flip");', set()),
    ('owned g = this_module.global("gorble"); this_module.set_global("priority", p.get());', set()),
    ('owned v = capi::dict_item(d, "a"); capi::set_dict_item(d, "a", v.get()); capi::add(m, "BLIT", capi::py_int(0));',
     set()),
    ('owned v = capi::or_null_on(PyExc_KeyError, [&] { return capi::call_method(q, "pop"); });', set()),
    ('return capi::traced("pkg.mod.f", [&] { return step(); });', set()),
    ('capi::init_module("pkg.m", functions, init_body); capi::add_type(m, "T", &T, {.methods = t_methods});', set()),
    ('if (t->tp_methods == nullptr || T.tp_methods != probe_methods) return;', set()),
    ('capi::del_item(attributes.get(), capi::py_str("_type").get());', set()),
    ('if (PyErr_Occurred()) PyErr_Clear();  // idioms: by hand, a flush whose failure has no reader', set()),
    # Fixed-size containers however their size is named or their index counted.
    ('enum { kPair = 2 };\nowned t = capi::check(PyTuple_New(kPair));\nPyTuple_SET_ITEM(t.get(), 0, a);',
     {"hand-built tuple/list"}),
    ('enum class sizes { pair = 2 };\nowned t = capi::check(PyTuple_New(pair));\nPyTuple_SET_ITEM(t.get(), 1, a);',
     {"hand-built tuple/list"}),
    ('owned t = capi::check(PyTuple_New(3));\nPy_ssize_t i = 0;\nPyTuple_SET_ITEM(t.get(), i++, a);\n'
     'PyTuple_SET_ITEM(t.get(), i++, b);\nPyTuple_SET_ITEM(t.get(), i++, c);', {"hand-built tuple/list"}),
    ('owned l = capi::check(PyList_New(16));\nfor (auto& v : values) PyList_SET_ITEM(l.get(), n++, v.release());',
     set()),
    # Collector slots set through a variable or a pointer.
    ('traverseproc t = visit;\nT.tp_traverse = t;', {"hand-written tp_traverse"}),
    ('PyTypeObject* type = &T;\ntype->tp_clear = drop;', {"hand-written tp_clear"}),
    ('type->tp_traverse = box_gc::traverse;\nif (T.tp_clear == drop) return;', set()),
    # The mark is a comment's, with a reason.
    ('PyObject_GetIter(o); puts("// idioms: by hand, a mark inside a string");', {"raw PyObject_GetIter"}),
    ('PyObject_GetIter(o);  // idioms: by hand, x', {"raw PyObject_GetIter"}),
    ('PyObject_GetIter(o);  // idioms: by hand, because', {"raw PyObject_GetIter"}),
    ('PyObject_GetIter(o);  // idioms: by hand, as said above', set()),
    # A raw macro on what a replaceable function gave back, in each way it
    # gets there; then the same values checked first or read through capi.
    ('owned sorted = capi::call(capi::builtin("sorted").get(), names);\n'
     'for (Py_ssize_t i = 0; i < PyList_GET_SIZE(sorted.get()); i++) log(PyList_GET_ITEM(sorted.get(), i));',
     {"raw macro on a script result"}),
    ('owned referrers = capi::call(capi::getattr(gc.get(), "get_referrers").get(), parent);\n'
     'PyObject* o = PyList_GET_ITEM(referrers.get(), 0);', {"raw macro on a script result"}),
    ('Py_ssize_t n = PyTuple_GET_SIZE(capi::call_method(o, "keys").get());', {"raw macro on a script result"}),
    ('owned hint = this_module.global("HINT");\nputs(PyString_AS_STRING(hint.get()));',
     {"raw macro on a script result"}),
    ('owned name = capi::getattr(o, "name");\nputs(PyString_AS_STRING(name.get()));', {"raw macro on a script result"}),
    ('owned items = call_method(d, "items");\nfor (i = 0; i < n; i++) f(PyList_GET_ITEM(items.get(), i));',
     {"raw macro on a script result"}),
    ('for (owned x : capi::iterate(o)) total += PyInt_AS_LONG(x.get());', {"raw macro on a script result"}),
    ('auto [w, h] = capi::unpack<2>(size);\ndouble d = PyFloat_AS_DOUBLE(h.get());', {"raw macro on a script result"}),
    ('owned v = capi::list_copy(o);\nv = capi::getattr(o, "v");\nPyList_GET_SIZE(v.get());',
     {"raw macro on a script result"}),
    ('owned split = capi::call_method(line.get(), "split");\n'
     'capi::check_exact(split.get(), &PyList_Type, capi::none_is::refused);\nPyList_GET_SIZE(split.get());', set()),
    ('owned e = capi::call_method(t, "encode");\nif (PyString_Check(e.get())) bytes = PyString_AS_STRING(e.get());',
     set()),
    ('owned sorted = capi::call(capi::builtin("sorted").get(), names);\n'
     'for (owned name : capi::iterate(sorted.get())) log(name);', set()),
    ('for (owned x : capi::iterate(o)) total += capi::to_int<long>(x.get());', set()),
    ('owned l = capi::list_copy(o); owned t = capi::str(o);\nPyList_GET_SIZE(l.get()); PyString_AS_STRING(t.get());',
     set()),
    ('owned items = capi::check(PyDict_Items(d));\nPyList_GET_SIZE(items.get());', set()),
    ('owned text = call_method(capi::py_str("Using {0}.").get(), "format", name.get());\n'
     'log(PyString_AS_STRING(text.get()));', set()),
    ('owned v = capi::getattr(o, "v");\nuse(v.get());\nv = capi::list_copy(v.get());\nPyList_GET_SIZE(v.get());',
     set()),
]

# (code, the rules it must raise, the other files of its folder): a
# collector slot's function written in a sibling file of the module.
SIBLING_TEST = [
    ('PyTypeObject T = {.tp_traverse = visit,};',
     {"hand-written tp_traverse"}, ['int visit(PyObject* o, visitproc v, void* a) { Py_VISIT(o); return 0; }']),
    ('PyTypeObject T = {.tp_traverse = visit,};', set(),
     ['int visit(PyObject* o, visitproc v, void* a) noexcept { return gc::traverse_with(o, v, a, f); }']),
]
# A wrapper planted in capi's sources: said, it gives a rule; unsaid, the
# self-test names its raw call.
PLANTED_WRAPPER = "owned frobnicate(PyObject* o) { return check(PyFrob_Nicate(o)); }"


def self_test():
    failures = 0
    wrapped_cases = [("owned r = capi::check(%s(o));" % raw, {"raw " + raw})
                     for raw in sorted(wrapped_calls(capi_sources()))]
    for code, expected, siblings in [c + ([],) for c in SELF_TEST + wrapped_cases] + SIBLING_TEST:
        found = {rule for _, rule, _ in findings_in(code, siblings)}
        if found != expected:
            print("self-test: %r: expected %s, found %s" % (code, sorted(expected), sorted(found)))
            failures += 1
    sources = capi_sources()
    for call in unclassified_calls(sources, wrapped_calls(sources)):
        print("self-test: capi calls %s, which no rule names: say `// wraps %s` at the declaration that wraps it, "
              "or list it in DIRECT if modules may call it directly" % (call, call))
        failures += 1
    said = sources + [("planted.h", PLANTED_WRAPPER + "  // wraps PyFrob_Nicate")]
    unsaid = sources + [("planted.h", PLANTED_WRAPPER)]
    if unclassified_calls(unsaid, wrapped_calls(unsaid)) != ["PyFrob_Nicate"] or \
            wrapped_calls(said).get("PyFrob_Nicate") != {"capi::frobnicate (capi/planted.h)"} or \
            unclassified_calls(said, wrapped_calls(said)):
        print("self-test: a planted wrapper is not told apart by whether it says what it wraps")
        failures += 1
    overlap = sorted(c for c in DIRECT if any(p.search(c + "(") for _, p, _ in all_rules()))
    if overlap:
        print("self-test: DIRECT lists calls a rule refuses: %s" % ", ".join(overlap))
        failures += 1
    return 1 if failures else 0


def sources(paths):
    for path in paths:
        if os.path.isfile(path):
            yield path
            continue
        for root, dirs, files in os.walk(path):
            dirs[:] = sorted(d for d in dirs if d != "capi" or os.path.abspath(root) != TOP)
            for name in sorted(files):
                if name.endswith(SUFFIXES):
                    yield os.path.join(root, name)


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    paths = argv[1:] or [os.path.join(TOP, d) for d in FOLDERS if os.path.isdir(os.path.join(TOP, d))]
    report = []
    for path in sources(paths):
        if os.path.relpath(os.path.abspath(path), TOP).split(os.sep)[0] == "capi":
            continue
        report += check_file(path, os.path.relpath(path))
    for line in report:
        print(line)
    if report:
        print("%d use(s) of an idiom that capi/ wraps" % len(report), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
