"""Reads ios/native_modules.txt, the one list of native modules."""

import collections

# mark: "" a module built into the executable; "test" one built for the
# test suites only, never registered; "alias" a registration row whose last
# name component repeats a built module's, so it names that module's init
# function and has no module or stub of its own; "unbuilt" a module of the
# device platform that is not built here: registered, with a stand-in init
# function that fails the import.
MARKS = ("", "test", "alias", "unbuilt")

# line: where the row stands in the list, for messages that name it.
Row = collections.namedtuple("Row", "name init mark line")


def read(path):
    rows = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            if len(line) not in (2, 3) or (len(line) == 3 and line[2] not in MARKS[1:]):
                raise SystemExit("%s:%d: expected 'name init [%s]'" % (path, number, "|".join(MARKS[1:])))
            name, init = line[:2]
            expected = "init" + name.rsplit(".", 1)[-1]
            if init != expected:
                raise SystemExit("%s:%d: %s must use %s" % (path, number, name, expected))
            rows.append(Row(name, init, line[2] if len(line) == 3 else "", number))
    names = [r.name for r in rows]
    if len(set(names)) != len(names):
        raise SystemExit("%s: a module is listed twice" % path)
    owners = [r.init for r in rows if r.mark != "alias"]
    if len(set(owners)) != len(owners):
        raise SystemExit("%s: two modules share an init function; mark the extra row alias" % path)
    for r in rows:
        if r.mark == "alias" and r.init not in owners:
            raise SystemExit("%s: alias %s names no module's init function" % (path, r.name))
    return rows


def built(rows):
    """The rows of modules the executable holds, each with a stub file."""
    return [r for r in rows if r.mark in ("", "test")]


def registered(rows):
    """The registration table's rows, in listed order."""
    return [r for r in rows if r.mark != "test"]
