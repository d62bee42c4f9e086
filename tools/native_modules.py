"""Reads ios/native_modules.txt, the one list of native modules."""

import collections

Row = collections.namedtuple("Row", "name init test")


def read(path):
    rows = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            if len(line) not in (2, 3) or (len(line) == 3 and line[2] != "test"):
                raise SystemExit("%s:%d: expected 'name init [test]'" % (path, number))
            name, init = line[:2]
            expected = "init" + name.rsplit(".", 1)[-1]
            if init != expected:
                raise SystemExit("%s:%d: %s must use %s" % (path, number, name, expected))
            rows.append(Row(name, init, len(line) == 3))
    names = [r.name for r in rows]
    if len(set(names)) != len(names):
        raise SystemExit("%s: a module is listed twice" % path)
    return rows
