"""tavik.pydict: snapshots of a dictionary and the changes between two."""

import copy
import cPickle
import ctypes
import gc
import pickle
import random
import sys
import unittest
import weakref

from tavik.pydict import DictItems, find_changes

import support

DELETED = object()  # the marker find_changes gives added keys
COUNT = "%s() takes %s %d positional argument%s (%d given)"
REFUSAL = "self.items cannot be converted to a Python object for pickling"


def equal_copy(text):
    """A string equal to `text` that is another object."""
    copied = text[:1] + text[1:]
    assert copied is not text
    return copied


def restore(d, changes):
    """Applies find_changes' result as the rollback does."""
    for key, value in (changes or {}).items():
        if value is DELETED:
            del d[key]
        else:
            d[key] = value


def identities(d):
    return sorted((id(k), id(v)) for k, v in d.items())


class Key(object):
    """A key that logs every hashing of itself, so the order in which a
    snapshot's records are stored can be seen."""
    log = []

    def __hash__(self):
        Key.log.append(id(self))
        return object.__hash__(self)


class Ranked(object):
    """A key hashed to a given rank: keys ranked by address iterate in a
    dictionary in ascending address order."""
    __slots__ = ("rank",)

    def __hash__(self):
        return self.rank


class Holder(object):
    pass


class ChangeTest(support.TestCase):

    def assertChanges(self, result, expected):
        if expected is None:
            self.assertIsNone(result)
            return
        self.assertEqual(sorted(result), sorted(expected))
        for key in expected:
            self.assertIs(result[key], expected[key], key)

    def test_changes_by_identity(self):
        v1, v2 = [1], [1]  # equal, but two objects
        text = "some text"
        cases = [
            ("both empty", {}, {}, None),
            ("unchanged", {"a": v1, "b": v2}, {"a": v1, "b": v2}, None),
            ("added", {"a": v1}, {"a": v1, "b": v2}, {"b": DELETED}),
            ("added to empty", {}, {"a": v1}, {"a": DELETED}),
            ("removed", {"a": v1, "b": v2}, {"a": v1}, {"b": v2}),
            ("emptied", {"a": v1}, {}, {"a": v1}),
            ("rebound to an equal list", {"a": v1}, {"a": v2}, {"a": v1}),
            ("rebound to an equal string", {"a": text}, {"a": equal_copy(text)}, {"a": text}),
            ("rebound, removed and added", {"a": v1, "b": v2, "c": 3}, {"a": v2, "c": 3, "d": 4},
             {"a": v1, "b": v2, "d": DELETED}),
        ]
        for name, before, after, expected in cases:
            result = find_changes(DictItems(before), DictItems(after), DELETED)
            self.assertChanges(result, expected)

    def test_the_same_value_stored_again_is_no_change(self):
        d = {"a": [1], "b": "x"}
        before = DictItems(d)
        d["a"] = d["a"]
        d.update(b=d["b"])
        self.assertIsNone(find_changes(before, DictItems(d), DELETED))

    def test_large_dictionary_is_restored(self):
        rng = random.Random(7)
        d = dict((rng.random(), [i]) for i in xrange(100000))
        original = identities(d)
        before = DictItems(d)
        keys = d.keys()
        rng.shuffle(keys)
        for key in keys[:300]:
            del d[key]
        for key in keys[300:600]:
            d[key] = [d[key][0]]  # equal, but another object
        for key in keys[600:900]:
            d[key] = d[key]
        for i in xrange(300):
            d[rng.random() + 1] = i
        after = DictItems(d)

        changes = find_changes(before, after, DELETED)
        self.assertEqual(len(changes), 900)
        self.assertEqual(sum(v is DELETED for v in changes.values()), 300)
        restore(d, changes)
        self.assertEqual(identities(d), original)
        self.assertIsNone(find_changes(before, DictItems(d), DELETED))

    def test_key_readded_as_an_equal_object(self):
        # Two keys to the merge; the one later in address order wins.
        k1, k2 = tuple([1, 2]), tuple([1, 2])
        old_value = "old value"
        result = find_changes(DictItems({k1: old_value}), DictItems({k2: "new"}), DELETED)
        self.assertEqual(result.keys(), [(1, 2)])
        self.assertIs(result[k1], old_value if id(k1) > id(k2) else DELETED)

    def test_arguments_by_keyword(self):
        old, new = DictItems({"a": 1}), DictItems({})
        self.assertEqual(find_changes(deleted=DELETED, new=new, old=old), {"a": 1})
        self.assertEqual(find_changes(old, new=new, deleted=None), {"a": 1})

    def test_snapshot_made_without_init_is_empty(self):
        bare = DictItems.__new__(DictItems)
        self.assertEqual(bare.as_dict(), {})
        self.assertEqual(find_changes(bare, DictItems({"a": 1}), DELETED), {"a": DELETED})
        self.assertIsNone(find_changes(bare, bare, DELETED))

    def test_failures_of_the_result_reach_the_caller(self):
        class Fragile(object):
            broken = False

            def __hash__(self):
                if Fragile.broken:
                    raise ZeroDivisionError
                return 1
        snap = DictItems({Fragile(): 1})
        Fragile.broken = True
        self.assertRaises(ZeroDivisionError, find_changes, snap, DictItems({}), DELETED)
        self.assertRaises(ZeroDivisionError, snap.as_dict)

    def test_argument_refusals(self):
        snap = DictItems({})
        wrong = "Argument '%s' has incorrect type (expected tavik.pydict.DictItems, got %s)"
        cases = [
            ((), {}, COUNT % ("find_changes", "exactly", 3, "s", 0)),
            ((snap, snap), {}, COUNT % ("find_changes", "exactly", 3, "s", 2)),
            ((snap, snap, 1, 2), {}, COUNT % ("find_changes", "exactly", 3, "s", 4)),
            ((snap, snap, 1), {"x": 1}, "find_changes() got an unexpected keyword argument 'x'"),
            ((snap, snap, 1), {"old": snap}, "find_changes() got multiple values for keyword argument 'old'"),
            (({}, snap, 1), {}, wrong % ("old", "dict")),
            ((snap, 5, 1), {}, wrong % ("new", "int")),
            # None passes the type test but has no snapshot to walk.
            ((None, snap, 1), {}, wrong % ("old", "NoneType")),
            ((snap, None, 1), {}, wrong % ("new", "NoneType")),
        ]
        for args, kwds, message in cases:
            with self.assertRaises(TypeError) as caught:
                find_changes(*args, **kwds)
            self.assertEqual(str(caught.exception), message)


class SnapshotTest(support.TestCase):

    def test_as_dict_keeps_the_state_at_the_time(self):
        v1, v2 = [1], [2]
        d = {"a": v1, "b": v2}
        snap = DictItems(d)
        d["a"] = v2
        del d["b"]
        d["c"] = 3
        copied = snap.as_dict()
        self.assertEqual(copied, {"a": [1], "b": [2]})
        self.assertIs(copied["a"], v1)
        copied.clear()
        self.assertEqual(snap.as_dict(), {"a": [1], "b": [2]})

    def test_records_are_sorted_by_key_address(self):
        for n in (0, 1, 2, 5, 6, 7, 1000):
            keys = [Key() for i in xrange(n)]
            random.Random(n).shuffle(keys)
            snap = DictItems(dict((k, i) for i, k in enumerate(keys)))
            del Key.log[:]
            snap.as_dict()  # stores, so hashes, in record order
            self.assertEqual(Key.log, sorted(id(k) for k in keys), n)

    def test_dictionary_already_in_address_order(self):
        # Sorting by the last record's address recursed once per record on
        # this input, and took quadratic time.
        keys = sorted((Ranked() for i in xrange(300000)), key=id)
        for rank, key in enumerate(keys):
            key.rank = rank
        d = dict.fromkeys(keys, 0)
        self.assertTrue(all(a is b for a, b in zip(d, keys)))  # the fixture's premise

        snap = DictItems(d)
        del d[keys[0]], d[keys[-1]]
        d[keys[1000]] = 1
        self.assertEqual(find_changes(snap, DictItems(d), DELETED),
                         {keys[0]: 0, keys[-1]: 0, keys[1000]: 0})

    def test_dictionary_subclass_is_read_as_a_dictionary(self):
        class Odd(dict):
            def __iter__(self):
                return iter(())

            def items(self):
                return []

            def __len__(self):
                return 0
        self.assertEqual(DictItems(Odd(a=1, b=2)).as_dict(), {"a": 1, "b": 2})
        self.assertEqual(DictItems(d={"a": 1}).as_dict(), {"a": 1})

    def test_constructor_refusals(self):
        cases = [
            ((), {}, COUNT % ("__init__", "exactly", 1, "", 0)),
            (({}, {}), {}, COUNT % ("__init__", "exactly", 1, "", 2)),
            (({},), {"e": 1}, "__init__() got an unexpected keyword argument 'e'"),
            (({},), {"d": {}}, "__init__() got multiple values for keyword argument 'd'"),
        ]
        for args, kwds, message in cases:
            with self.assertRaises(TypeError) as caught:
                DictItems(*args, **kwds)
            self.assertEqual(str(caught.exception), message)

    def test_not_a_dictionary(self):
        snap = DictItems({"a": 1})
        for value in ([("a", 1)], None, 5, snap):
            got = "tavik.pydict.DictItems" if value is snap else type(value).__name__
            message = "Argument 'd' has incorrect type (expected dict, got %s)" % got
            for make in (DictItems, snap.__init__):
                with self.assertRaises(TypeError) as caught:
                    make(value)
                self.assertEqual(str(caught.exception), message)
            self.assertEqual(snap.as_dict(), {"a": 1})  # no snapshot taken

    def test_too_many_items_for_a_snapshot(self):
        # The count is 32 bits: a larger dictionary is refused before any
        # allocation.  The size is faked in the dictionary's header.
        d = {1: 1, 2: 2, 3: 3, 4: 4}
        del d[4]
        used = ctypes.c_ssize_t.from_address(id(d) + 3 * ctypes.sizeof(ctypes.c_ssize_t))
        self.assertEqual(used.value, 3)  # the field really is the size
        used.value = 2 ** 31
        try:
            with self.assertRaises(ValueError) as caught:
                DictItems(d)
        finally:
            used.value = 3
        self.assertEqual(str(caught.exception),
                         "d has 2147483648 items; a snapshot holds at most 2147483647")
        self.assertEqual(len(DictItems(d).as_dict()), 3)

    def test_pickling_is_refused(self):
        snap = DictItems({"a": 1})
        attempts = [
            lambda: pickle.dumps(snap),
            lambda: pickle.dumps(snap, 2),
            lambda: cPickle.dumps(snap, 2),
            lambda: copy.copy(snap),
            lambda: copy.deepcopy(snap),
            lambda: snap.__reduce__(),
            lambda: snap.__reduce_ex__(2),
            lambda: snap.__setstate__({}),
        ]
        for attempt in attempts:
            with self.assertRaises(TypeError) as caught:
                attempt()
            self.assertEqual(str(caught.exception), REFUSAL)


class LifetimeTest(support.TestCase):

    def test_snapshot_keeps_its_keys_and_values(self):
        key, value = Holder(), Holder()
        refs = weakref.ref(key), weakref.ref(value)
        snap = DictItems({key: value})
        del key, value
        self.assertIsNotNone(refs[0]())
        self.assertIsNotNone(refs[1]())
        del snap
        self.assertEqual([r() for r in refs], [None, None])

    def test_cycle_through_a_snapshot_is_collected(self):
        holder = Holder()
        snap = DictItems({"holder": holder})
        holder.snapshot = snap
        self.assertTrue(gc.is_tracked(snap))
        self.assertIn(holder, gc.get_referents(snap))
        ref = weakref.ref(holder)
        del holder, snap
        gc.collect()
        self.assertIsNone(ref())

    def test_repeated_init_releases_the_old_items(self):
        old_key, old_value = Holder(), Holder()
        refs = weakref.ref(old_key), weakref.ref(old_value)
        snap = DictItems({old_key: old_value})
        del old_key, old_value
        snap.__init__({"b": 2})
        self.assertEqual([r() for r in refs], [None, None])
        self.assertEqual(snap.as_dict(), {"b": 2})

    def test_snapshot_retaken_while_its_items_are_stored(self):
        # Hashing a key for the result runs script code that takes the
        # snapshot again, releasing the records being read.
        class Retaker(object):
            target = None

            def __hash__(self):
                target, Retaker.target = Retaker.target, None
                if target is not None:
                    target.__init__({})
                    # Likely to reuse the memory of the released records.
                    Retaker.filler = DictItems(dict.fromkeys(xrange(50)))
                return object.__hash__(self)
        items = dict((Retaker(), [i]) for i in xrange(50))
        for read in (lambda snap: snap.as_dict(),
                     lambda snap: find_changes(snap, DictItems({}), DELETED)):
            snap = DictItems(items)
            Retaker.target = snap
            result = read(snap)
            self.assertEqual(identities(result), identities(items))
            self.assertEqual(snap.as_dict(), {})  # it was retaken

    def test_long_chain_of_snapshots_is_released(self):
        bottom = Holder()
        ref = weakref.ref(bottom)
        snap = DictItems({0: bottom})
        del bottom
        for i in xrange(300000):
            snap = DictItems({0: snap})
        del snap
        self.assertIsNone(ref())


if __name__ == "__main__":
    unittest.main()
