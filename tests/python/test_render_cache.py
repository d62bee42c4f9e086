"""tavik.display.render's render cache: the cached render entry, sizes and
times it sees, the dependency links between nodes and their removal."""

import sys
import unittest

import support
import tavik
import tavik.config
import tavik.display
import tavik.display.render as R
from tavik.display.render import Render
from render_support import COUNT, Displayable, ModuleState, SubRender


# --------------------------------------------------------------- the render cache

class RenderTest(ModuleState):
    def test_cache_hit_in_one_frame(self):
        d = Displayable()
        a = R.render(d, 100, 50, 1.0, 2.0)
        self.assertIs(R.render(d, 100.0, 50, 1.0, 2.0), a)
        self.assertEqual(len(d.calls), 1)
        self.assertEqual(d.calls[0], (100, 50, 1.0, 2.0, 1.0, 2.0))
        self.assertEqual(a.render_of, [d])
        self.assertEqual(R.render_cache[id(d)], {(100, 50, -1.0, -2.0): a})
        self.assertEqual((R.render_st, R.render_at), (0.0, 0.0))

    def test_render_size_globals_follow_every_call(self):
        d = Displayable()
        w, h = 100, 7.5
        R.render(d, w, h, 0, 0)
        R.render(d, 100.0, 7.5, 0, 0)
        self.assertIs(type(R.render_width), float)
        R.render(d, w, h, 0, 0)
        self.assertIs(R.render_width, w)
        self.assertIs(R.render_height, h)

    def test_style_maxima(self):
        cases = [
            # xmaximum, offered width, width asked for, keys stored
            (0.5, 800, 400.0, [800, 400.0]),
            (300, 800, 300.0, [800, 300.0]),
            (300, 200, 200, [200]),
            (None, -5, 0.0, [-5, 0.0]),
        ]
        for xmaximum, offered, asked, keys in cases:
            d = Displayable(xmaximum=xmaximum)
            rv = R.render(d, offered, 10, 0, 0)
            self.assertEqual(d.calls[0][0], asked)
            self.assertIs(type(d.calls[0][0]), type(asked))
            stored = R.render_cache[id(d)]
            self.assertEqual(sorted(k[0] for k in stored), sorted(keys))
            self.assertTrue(all(v is rv for v in stored.values()))
            self.assertIs(R.render(d, offered, 10, 0, 0), rv)

    def test_clamped_size_is_shared(self):
        d = Displayable(xmaximum=300)
        a = R.render(d, 800, 10, 0, 0)
        self.assertIs(R.render(d, 900, 10, 0, 0), a)
        self.assertEqual(len(d.calls), 1)

    def test_nested_times_and_counter(self):
        inner = Displayable()
        outer = Displayable(make=lambda w, h: (R.render(inner, w, h, 7, 8), Render(w, h))[1])
        R.render(outer, 1, 1, 3, 4)
        self.assertEqual(inner.calls[0][4:], (7.0, 8.0))
        self.assertEqual((R.render_st, R.render_at), (0.0, 0.0))

    def test_sizing_stores_nothing(self):
        d = Displayable()
        R.sizing = True
        R.render(d, 1, 1, 0, 0)
        R.render(d, 1, 1, 0, 0)
        self.assertEqual(len(d.calls), 2)
        self.assertEqual(R.render_cache[id(d)], {})

    def test_wrong_results(self):
        cases = [
            (lambda w, h: None, Exception, "<D>.render() must return a Render."),
            (lambda w, h: SubRender(w, h), Exception, "<D>.render() must return a Render."),
            (lambda w, h: "surface", TypeError, "Cannot convert str to tavik.display.render.Render"),
        ]
        for make, error, message in cases:
            d = Displayable(make=make)
            self.assertRaisesMessage(error, message, R.render, d, 1, 1, 0, 0)
            self.assertEqual(R.render_cache[id(d)], {})
            self.assertEqual((R.render_st, R.render_at), (0.0, 0.0))

    def test_error_in_render_restores_state(self):
        def fail(w, h):
            raise KeyError("inside")
        d = Displayable(make=fail)
        self.assertRaises(KeyError, R.render, d, 1, 1, 5, 5)
        self.assertEqual((R.render_st, R.render_at), (0.0, 0.0))
        # The counter is back to 0: a fresh render still works.
        self.assertIsInstance(R.render(Displayable(), 1, 1, 0, 0), Render)

    def test_refusals(self):
        d = Displayable()
        self.assertRaisesMessage(TypeError, "a float is required", R.render, d, 1, 1, "now", 0)
        self.assertRaisesMessage(TypeError, "a float is required", R.render, d, "wide", 1, 0, 0)
        R.render_cache[id(d)] = []
        self.assertRaisesMessage(TypeError, "Expected dict, got list", R.render, d, 1, 1, 0, 0)
        R.render_cache[id(d)] = {(1, 1, 0.0, 0.0): "junk"}
        self.assertRaisesMessage(TypeError, "Cannot convert str to tavik.display.render.Render",
                                 R.render, d, 1, 1, 0, 0)
        self.assertRaisesMessage(TypeError, COUNT % ("render", "exactly", 5, "s", 4), R.render, d, 1, 1, 0)

    def test_unhashable_size_raises(self):
        self.assertRaises(TypeError, R.render, Displayable(), [1], 1, 0, 0)

    def test_clipping(self):
        d = Displayable(clipping=True)
        rv = R.render(d, 10, 20, 0, 0)
        self.assertIs(type(rv), Render)
        self.assertEqual(rv.get_size(), (10.0, 20.0))
        self.assertEqual(rv.render_of, [d])
        own = rv.depends_on_list[-1]
        self.assertEqual(own.render_of, [d])
        self.assertEqual([a[:2] for a in self.plog], [(2, "start render {!r}"), (4, "before clipping"),
                                                       (4, "after clipping"), (2, "end render {!r}")])

    def test_init_phase(self):
        code = ("import sys, tavik.config, tavik.display.render as R\n"
                "class S: xmaximum = ymaximum = None\n"
                "class D(object):\n"
                "    style = S(); _clipping = False\n"
                "    def render(self, w, h, st, at): return R.Render(w, h)\n"
                "R.render(D(), 1, 1, 0, 0)\n"
                "tavik.config.developer = True\n"
                "try:\n"
                "    R.render(D(), 1, 1, 0, 0)\n"
                "except Exception as e:\n"
                "    sys.exit(0 if str(e) == 'Displayables may not be rendered during the init phase.' else 2)\n"
                "sys.exit(1)\n")
        self.assertEqual(support.run_source(code)[0], 0)


# --------------------------------------------------------------- invalidation

class KillTest(ModuleState):
    def test_depends_on(self):
        a, n = Render(1, 1), Render(1, 1)
        a.depends_on(n)
        a.depends_on(n, focus=True)
        a.depends_on(n, True)
        self.assertEqual(a.depends_on_list, [n, n, n])
        self.assertEqual(n.parents, {a})
        self.assertEqual(a.pass_focuses, [n, n])
        self.assertRaisesMessage(Exception, "Render depends on itself.", a.depends_on, a)
        self.assertEqual(a.depends_on_list, [n, n, n])
        a.depends_on_list = None
        self.assertRaisesMessage(AttributeError, "'NoneType' object has no attribute 'append'", a.depends_on, n)

    def test_chain(self):
        d = [Displayable() for _ in range(3)]
        c = R.render(d[0], 1, 1, 0, 0)
        b = R.render(d[1], 1, 1, 0, 0)
        a = R.render(d[2], 1, 1, 0, 0)
        b.blit(c, (0, 0))
        a.blit(b, (0, 0))
        a.kill_cache()
        self.assertEqual((a.cache_killed, b.cache_killed), (True, False))
        self.assertEqual(b.parents, set())
        self.assertNotIn(id(d[2]), R.render_cache)
        self.assertIn(id(d[1]), R.render_cache)
        c.kill_cache()
        self.assertTrue(b.cache_killed)
        self.assertEqual(dict(R.render_cache), {})
        self.assertEqual((b.render_of, b.focuses, b.pass_focuses), (None, None, None))
        self.assertEqual(b.children[0][0], c)  # a killed node can still be drawn

    def test_cycle_and_repeat(self):
        a, b = Render(1, 1), Render(1, 1)
        a.parents.add(b)
        b.parents.add(a)
        self.assertIsNone(a.kill_cache())
        self.assertTrue(b.cache_killed)
        self.assertIsNone(a.kill_cache())

    def test_two_keys_one_node(self):
        d = Displayable(xmaximum=0.5)
        other = Displayable()
        rv = R.render(d, 800, 10, 0, 0)
        R.render_cache[id(d)]["extra"] = Render(1, 1)
        rv.render_of.append(other)
        rv.kill_cache()
        self.assertEqual(list(R.render_cache[id(d)]), ["extra"])
        self.assertNotIn(id(other), R.render_cache)

    def test_failure_leaves_the_node_live(self):
        class Stubborn(Render):
            fail = True

            def kill_cache(self):
                if self.fail:
                    raise ValueError("not yet")
                Render.kill_cache(self)
        child, parent = Render(1, 1), Stubborn(1, 1)
        parent.blit(child, (0, 0))
        self.assertRaisesMessage(ValueError, "not yet", child.kill_cache)
        self.assertFalse(child.cache_killed)
        parent.fail = False
        child.kill_cache()
        self.assertTrue(child.cache_killed)
        self.assertTrue(parent.cache_killed)

    def test_none_fields(self):
        for name in ["parents", "depends_on_list", "render_of"]:
            r = Render(1, 1)
            setattr(r, name, None)
            self.assertRaisesMessage(TypeError, "'NoneType' object is not iterable", r.kill_cache)

    def test_deep_chains_hit_the_recursion_limit_not_the_stack(self):
        nodes = [Render(1, 1) for _ in range(5000)]
        for lower, upper in zip(nodes, nodes[1:]):
            upper.blit(lower, (0, 0))
        self.assertRaises(RuntimeError, nodes[0].kill_cache)
        self.assertFalse(nodes[0].cache_killed)

    def test_kill(self):
        r = Render(1, 1)
        self.assertIsNone(r.kill())
        self.assertFalse(r.cache_killed)


if __name__ == "__main__":
    unittest.main()
