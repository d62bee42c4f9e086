"""Writes the seed corpus of a fuzz target into fuzz/corpus/<target>/.

    build/bundle/run-python fuzz/make_seeds.py TARGET...

Seeds are real inputs made by the system itself, named by their SHA-1 as
libFuzzer names the inputs it keeps; run again when a target's input
changes shape (a type gains a field, a format a variant)."""

import cPickle
import hashlib
import os
import sys

import fuzzsupport


def write(target, data):
    folder = os.path.join(fuzzsupport.FUZZ, "corpus", target)
    if not os.path.isdir(folder):
        os.makedirs(folder)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


class Reduced(object):
    """Pickles as a given reduce tuple: the checksummed form of a type that
    pickles through its own __getstate__ otherwise."""

    def __init__(self, reduced):
        self.reduced = reduced

    def __reduce__(self):
        return self.reduced


def instances(kind):
    """A default instance, and one whose writable number fields are set."""
    plain = kind.__new__(kind)
    yield plain
    changed = kind.__new__(kind)
    for value, name in enumerate(dir(kind)):
        try:
            setattr(changed, name, value % 5 + 0.5)
        except Exception:
            pass
    yield changed


def write_pickles(target, obj):
    """obj in protocols 0 and 2 (a type may pickle only with 2)."""
    for protocol in (0, 2):
        try:
            data = cPickle.dumps(obj, protocol)
        except TypeError:
            continue
        write(target, data)


def pickled_state():
    for module, kind, unpickle in fuzzsupport.checksummed_types():
        for obj in instances(kind):
            write_pickles("pickled_state", obj)
            reduced = getattr(obj, "__reduce_cython__", None)
            if reduced is not None:
                write_pickles("pickled_state", Reduced(reduced()))
            if hasattr(obj, "__setstate_cython__"):
                reduced = obj.__reduce_ex__(2)
                state = reduced[2] if len(reduced) > 2 else reduced[1][2]
                write_pickles("pickled_state", (obj, state))


for name in sys.argv[1:]:
    globals()[name]()
