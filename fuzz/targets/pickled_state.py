"""Pickled state of every checksummed type, as a saved game holds it.

The input is a pickle stream that may name the checksummed types and their
__pyx_unpickle_<Type> functions; loading it runs them (and __setstate__)
on whatever the stream says.  A loaded object must then answer every
attribute, repr, and survive a pickling round trip byte for byte.  A pair
(object, state) also goes through the object's __setstate_cython__."""

import cPickle

import fuzzsupport

TYPES = fuzzsupport.checksummed_types()
ALLOWED = {}
for module, kind, unpickle in TYPES:
    ALLOWED[(module.__name__, kind.__name__)] = kind
    ALLOWED[(module.__name__, unpickle.__name__)] = unpickle
LOADER = fuzzsupport.Loader(ALLOWED)
KINDS = tuple(kind for _, kind, _ in TYPES)


def attributes(kind):
    """The names of a type's data attributes, its ancestors' included."""
    names = set()
    for k in kind.__mro__:
        for name, value in vars(k).items():
            if type(value).__name__ in ("getset_descriptor", "member_descriptor"):
                names.add(name)
    return sorted(names - {"__dict__", "__weakref__"})


def exercise(obj):
    for name in attributes(type(obj)):
        with fuzzsupport.refusals():
            getattr(obj, name)
    repr(obj)
    try:
        data = cPickle.dumps(obj, 2)
    except SystemError:
        raise
    except Exception:
        return  # the object holds what cannot be pickled
    try:
        again = cPickle.dumps(LOADER.loads(data), 2)
    except SystemError:
        raise
    except Exception as error:
        raise SystemError("%s pickled to state it cannot load (%r): %r" % (type(obj).__name__, error, data))
    if again != data:
        raise SystemError("%s changed in a pickling round trip:\n%r\n%r" % (type(obj).__name__, data, again))


def fuzz_one(data):
    with fuzzsupport.refusals():
        loaded = LOADER.loads(data)
        if (isinstance(loaded, tuple) and len(loaded) == 2 and isinstance(loaded[0], KINDS)
                and hasattr(loaded[0], "__setstate_cython__")):
            with fuzzsupport.refusals():
                loaded[0].__setstate_cython__(loaded[1])
        for item in loaded if isinstance(loaded, (tuple, list)) else (loaded,):
            if isinstance(item, KINDS):
                with fuzzsupport.refusals():
                    exercise(item)
