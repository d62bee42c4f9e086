"""tavik.gl2.gl2texture: the texture loader, GL textures uploaded through
the offscreen framebuffer and read back, models and textures."""

import copy
import pickle
import unittest

import support
import gl2support as S
import tavik
import tavik.gl2.uguu as u
from tavik.gl2.gl2texture import TextureLoader, GLTexture, Model, Texture
from tavik.gl2.gl2geometry import Mesh
from tavik.display.render import Render
import tavik.gl2.gl2texture as gl2texture

unpickle_loader = getattr(gl2texture, "__pyx_unpickle_TextureLoader")
unpickle_texture = getattr(gl2texture, "__pyx_unpickle_GLTexture")


def setUpModule():
    S.draw_object()


def loader_state(loader):
    """The loader's pickled state: its fields in alphabetical order."""
    return loader.__reduce__()[2]


def with_limits(width, height):
    """A loader of the suite's draw object with these texture limits."""
    loader = TextureLoader(S.draw_object())
    state = list(loader_state(loader))
    state[4], state[5] = height, width
    loader.__setstate__(tuple(state))
    return loader


def corners(mesh):
    """The (x, y, u, v) corners of a mesh's first polygon, from its text."""
    text = repr(mesh.polygons[0])
    rows = text[len("<Polygon"):-1].split("\n  [")[1:]
    points = [[float(v) for v in row.rstrip("]").split(", ")[:-1]] for row in rows]
    return [tuple(round(v, 4) for v in (p[0], p[1], p[4], p[5])) for p in points]


class Loader(support.TestCase):

    def test_texture_axis(self):
        loader = S.draw_object().texture_loader
        cases = [
            ((2048, 2048, 1), [(0, 2048, 0, 0)]),
            ((3001, 2048, 1), [(0, 1501, 0, 1), (1501, 1500, 1, 0)]),
            ((4094, 2048, 1), [(0, 2047, 0, 1), (2047, 2047, 1, 0)]),
            ((4095, 2048, 1), [(0, 1365, 0, 1), (1365, 1365, 1, 1), (2730, 1365, 1, 0)]),
            ((5000, 2048, 1), [(0, 1666, 0, 1), (1666, 1667, 1, 1), (3333, 1667, 1, 0)]),
            ((2049, 2048, 1), [(0, 1025, 0, 1), (1025, 1024, 1, 0)]),
            ((10, 3, 2), []),
        ]
        for args, tiles in cases:
            self.assertEqual(loader.texture_axis(*args), tiles, args)
        seven = loader.texture_axis(length=7171, limit=1088, border=1)
        self.assertEqual([t[0] for t in seven], [0, 1024, 2048, 3073, 4097, 5122, 6146])
        self.assertEqual(seven[-1], (6146, 1025, 1, 0))
        self.assertRaisesMessage(ZeroDivisionError, "float division", loader.texture_axis, 10, 4, 2)

    def test_a_new_loader(self):
        loader = TextureLoader(draw=S.draw_object())
        self.assertEqual(loader.get_texture_size(), (0, 0))
        self.assertIs(loader.ready_one_texture(), False)
        loader.cleanup()
        self.assertEqual(loader_state(loader)[2], [])
        self.assertEqual(loader_state(loader)[4:6], (0, 0))

    def test_constructor_refusals(self):
        for draw, message in [
                (None, "Argument 'draw' has incorrect type (expected tavik.gl2.gl2draw.GL2Draw, got NoneType)"),
                (1, "Argument 'draw' has incorrect type (expected tavik.gl2.gl2draw.GL2Draw, got int)")]:
            self.assertRaisesMessage(TypeError, message, TextureLoader, draw)
        self.assertRaises(TypeError, TextureLoader)

    def test_pickling(self):
        fresh = TextureLoader.__new__(TextureLoader)
        self.assertEqual(fresh.__reduce__(), (unpickle_loader,
                                              (TextureLoader, 0x6db60b8, (None, None, None, None, 0, 0, None, 0))))
        self.assertRaisesMessage(
            pickle.PickleError,
            "Incompatible checksums (1 vs 0x6db60b8 = (allocated, draw, free_list, ftl_program, max_texture_height, "
            "max_texture_width, texture_load_queue, total_texture_size))",
            unpickle_loader, TextureLoader, 1, None)
        empty = unpickle_loader(TextureLoader, 0x6db60b8, None)
        self.assertEqual(empty.__reduce__()[1][2], (None, None, None, None, 0, 0, None, 0))
        live = S.draw_object().texture_loader
        function, args, state = live.__reduce__()
        self.assertEqual(args, (TextureLoader, 0x6db60b8, None))
        self.assertIs(state[1], S.draw_object())

    def test_set_state_refusals(self):
        good = (set(), None, [], None, 1, 2, None, 3)
        cases = [
            (0, [], TypeError, "Expected set, got list"),
            (1, 1, TypeError, "Cannot convert int to tavik.gl2.gl2draw.GL2Draw"),
            (2, (), TypeError, "Expected list, got tuple"),
            (3, "p", TypeError, "Cannot convert str to tavik.gl2.gl2shader.Program"),
            (4, 2 ** 31, OverflowError, "value too large to convert to GLint"),
            (7, 2 ** 31, OverflowError, "value too large to convert to int"),
        ]
        for index, item, error, message in cases:
            state = list(good)
            state[index] = item
            loader = TextureLoader.__new__(TextureLoader)
            self.assertRaisesMessage(error, message, loader.__setstate__, tuple(state))
        self.assertRaisesMessage(TypeError, "Expected tuple, got list", TextureLoader.__new__(TextureLoader).__setstate__, [])
        self.assertRaises(IndexError, TextureLoader.__new__(TextureLoader).__setstate__, good[:7])


class Surfaces(support.TestCase):

    def test_load_one_surface(self):
        loader = S.draw_object().texture_loader
        s = S.surface((100, 50), (255, 0, 0, 255))
        self.assertIsInstance(loader.load_one_surface(s, 0, 0, 0, 0), Texture)
        model = loader.load_one_surface(s, bl=1, bt=0, br=1, bb=0)
        self.assertIs(type(model), Model)
        self.assertEqual(model.size, (98, 50))
        self.assertEqual(model.shaders, ("tavik.texture",))
        self.assertIsInstance(model.uniforms["uTex0"], Texture)
        self.assertEqual(corners(model.mesh), [(0, 0, 0.01, 0), (98, 0, 0.99, 0), (98, 50, 0.99, 1), (0, 50, 0.01, 1)])

    def test_load_surface_tiles(self):
        calls = []

        class Recording(TextureLoader):
            def load_one_surface(self, surf, bl, bt, br, bb):
                calls.append((surf.get_size(), surf.get_offset(), (bl, bt, br, bb)))
                return TextureLoader.load_one_surface(self, surf, bl, bt, br, bb)

        loader = Recording(S.draw_object())
        state = list(loader_state(loader))
        state[4], state[5] = 64, 64
        loader.__setstate__(tuple(state))
        self.assertIsInstance(loader.load_surface(S.surface((64, 64))), Texture)
        del calls[:]
        rv = loader.load_surface(S.surface((100, 70)))
        self.assertIsInstance(rv, Render)
        self.assertEqual(rv.get_size(), (100.0, 70.0))
        self.assertEqual(calls, [((51, 36), (0, 0), (0, 0, 1, 1)), ((51, 36), (49, 0), (1, 0, 0, 1)),
                                 ((51, 36), (0, 34), (0, 1, 1, 0)), ((51, 36), (49, 34), (1, 1, 0, 0))])
        self.assertEqual([c[1:3] for c in rv.children], [(0, 0), (50, 0), (0, 35), (50, 35)])
        self.assertTrue(all(type(c[0]) is Model for c in rv.children))

    def test_from_surface_copies_the_pixels(self):
        # The texture never keeps its surface: the draw object's cache holds
        # the surface weakly as its key, and a kept surface would hold it.
        loader = with_limits(150, 150)
        for parent_width, width in [(100, 100), (128, 100), (164, 100), (150, 150)]:
            sub = S.surface((parent_width, 50)).subsurface((0, 0, width, 50))
            t = Texture((width, 50), loader)
            t.from_surface(sub)
            state = t.__reduce__()[2]
            self.assertEqual(len(state[0]), width * 50 * 4, parent_width)
            self.assertIsNone(state[5])
            self.assertIn(t, loader_state(loader)[6])
        empty = Texture((0, 5), loader)
        empty.from_surface(S.surface((0, 5)))
        self.assertEqual(empty.__reduce__()[2][0], "")
        self.assertIn(empty, loader_state(loader)[6])

    def test_a_copied_subsurface_draws_as_what_was_cut(self):
        parent = S.surface((128, 50), (0, 255, 0, 255))
        for rect in [(0, 0, 100, 50), (20, 49, 100, 1), (1, 40, 120, 10)]:
            t = Texture(rect[2:], S.draw_object().texture_loader)
            t.from_surface(parent.subsurface(rect))
            t.load()
            self.assertEqual(S.texture_read(t, rect[2] - 4, 0, 4, 1), [(0, 255, 0, 255)] * 4, rect)

    def test_from_surface_refusals(self):
        loader = S.draw_object().texture_loader
        t = Texture((4, 4), loader)
        self.assertRaisesMessage(TypeError, "Argument 'surface' has incorrect type (expected "
                                 "gorble_sdl2.surface.Surface, got NoneType)", t.from_surface, None)
        self.assertRaisesMessage(ValueError, "argument 'surface' must have 4 bytes a pixel, not 3", t.from_surface,
                                 S.Surface((4, 4), 0, 24, (0xFF, 0xFF00, 0xFF0000, 0)))
        self.assertRaises(TypeError, GLTexture((1, 1), loader).from_surface, S.surface((1, 1)))
        self.assertRaisesMessage(ValueError, "Argument 'surface' holds no SDL surface", t.from_surface,
                                 S.Surface(()))


class Uploads(support.TestCase):

    def upload(self, surf, size=None):
        t = Texture(size or surf.get_size(), S.draw_object().texture_loader)
        t.from_surface(surf)
        t.load()
        return t

    def test_pixels_are_premultiplied_in_row_order(self):
        s = S.surface((3, 2), (255, 255, 255, 255))
        s.set_at((0, 0), (200, 100, 50, 128))
        s.set_at((2, 1), (0, 0, 255, 255))
        t = self.upload(s)
        self.assertTrue(t.loaded)
        self.assertIn(t.number, loader_state(S.draw_object().texture_loader)[0])
        rows = S.texture_read(t, 0, 0, 3, 2)
        for got, want in zip(rows, [(100, 50, 25, 128), (255, 255, 255, 255), (255, 255, 255, 255),
                                    (255, 255, 255, 255), (255, 255, 255, 255), (0, 0, 255, 255)]):
            for g, w in zip(got, want):
                self.assertAlmostEqual(g, w, delta=2)
        number = t.number
        t.load_gltexture()
        self.assertEqual(t.number, number)

    def test_padded_rows_are_cut_off(self):
        parent = S.surface((128, 2), (0, 0, 255, 255))
        parent.fill((0, 255, 0, 255), (0, 0, 100, 2))
        t = self.upload(parent.subsurface((0, 0, 100, 2)))
        self.assertEqual(t.__reduce__()[2][5], None)
        self.assertEqual(S.texture_read(t, 96, 0, 4, 1), [(0, 255, 0, 255)] * 4)

    def test_a_copy_smaller_than_the_texture_is_refused(self):
        t = Texture((4, 4), with_limits(2, 2))
        t.from_surface(S.surface((4, 4)))
        t.width = 40
        self.assertRaisesMessage(ValueError, "the texture's pixel copy holds 64 bytes; 40x4 needs 640",
                                 t.load_gltexture)
        self.assertFalse(t.loaded)

    def test_sizes_beyond_the_gl_limit_are_refused(self):
        # Mesa aborts on some of these instead of failing.
        found = u.IntBuffer([0])
        u.glGetIntegerv(u.GL_MAX_TEXTURE_SIZE, found)
        limit = found[0]
        message = "%s must be between 0 and the GL texture size limit " + str(limit) + ", not %d"
        for (w, h), name, value in [((1 << 30, 1 << 30), "width", 1 << 30), ((1 << 29, 1), "width", 1 << 29),
                                    ((1, limit + 1), "height", limit + 1)]:
            t = Texture((w, h), S.draw_object().texture_loader)
            self.assertRaisesMessage(ValueError, message % (name, value), t.load)
            self.assertFalse(t.loaded)
        t = Texture((4, 4), S.draw_object().texture_loader)
        t.from_surface(S.surface((4, 4)))
        t.width = 1 << 29
        self.assertRaisesMessage(ValueError, message % ("width", 1 << 29), t.load)

    def test_textures_without_a_loader_are_refused(self):
        t = unpickle_texture(GLTexture, 0xa7aacd1, None)
        self.assertRaisesMessage(TypeError, "the texture has no TextureLoader", t.load_gltexture)
        self.assertIsNone(t.__del__())

    def test_ready_one_texture(self):
        loader = TextureLoader(S.draw_object())
        state = list(loader_state(S.draw_object().texture_loader))
        loader.__setstate__(tuple([loader_state(loader)[i] if i != 4 and i != 5 else state[i] for i in range(8)]))
        loaded = Texture((2, 2), loader)
        loaded.from_surface(S.surface((2, 2)))
        loaded.load()
        pending = Texture((2, 2), loader)
        pending.from_surface(S.surface((2, 2)))
        self.assertIs(loader.ready_one_texture(), True)
        self.assertTrue(pending.loaded)
        self.assertIs(loader.ready_one_texture(), False)
        self.assertEqual(len(loader_state(loader)[6]), 0)

    def test_release_and_cleanup(self):
        loader = TextureLoader(S.draw_object())
        t = Texture((4, 2), loader)
        never = Texture((3, 3), loader)
        self.assertEqual(loader.get_texture_size(), (4 * 2 * 4 + 3 * 3 * 4, 0))
        t.from_surface(S.surface((4, 2)))
        t.load()
        number = t.number
        del t, never
        self.assertEqual(loader_state(loader)[2], [number])
        self.assertEqual(loader.get_texture_size(), (0, 1))
        self.assertTrue(u.glIsTexture(number))
        loader.cleanup()
        self.assertFalse(u.glIsTexture(number))
        self.assertEqual(loader.get_texture_size(), (0, 0))

    def test_initialised_again_it_keeps_the_names_it_made(self):
        # Only the loader deletes the GL names it made: initialised again,
        # it still knows them, and its quit deletes them.
        loader = TextureLoader(S.draw_object())
        t = Texture((4, 2), loader)
        t.from_surface(S.surface((4, 2)))
        t.load()
        gone = Texture((2, 2), loader)
        gone.from_surface(S.surface((2, 2)))
        gone.load()
        numbers = [t.number, gone.number]
        del gone
        before = loader.get_texture_size()
        loader.__init__(S.draw_object())
        self.assertEqual(loader.get_texture_size(), before)
        self.assertEqual(loader_state(loader)[2], numbers[1:])
        loader.quit()
        self.assertEqual([u.glIsTexture(n) for n in numbers], [False, False])

    def test_copies_keep_the_name_they_share_alive(self):
        # A copy (copy.copy, or unpickled from the original's state) shares
        # the original's name, whichever of them goes first: each draws its
        # pixels while any holds the name, the last to go gives it back
        # once, and a number GL hands out again afterwards is freed by none
        # of them.
        for order in ("original first", "original last"):
            loader = TextureLoader(S.draw_object())
            t = Texture((2, 2), loader)
            t.from_surface(S.surface((2, 2), (255, 0, 0, 255)))
            t.load()
            number = t.number
            function, args, state = t.__reduce__()
            unpickled = function(*args)
            unpickled.__setstate__(state)
            holders = [t, copy.copy(t), unpickled]
            del t, unpickled
            if order == "original last":
                holders.reverse()
            while len(holders) > 1:
                holders.pop(0)
                loader.cleanup()
                self.assertTrue(u.glIsTexture(number), order)
                self.assertEqual(S.texture_read(holders[0], 0, 0), [(255, 0, 0, 255)], order)
            holders.pop()
            loader.cleanup()
            self.assertFalse(u.glIsTexture(number), order)
            u.glBindTexture(u.GL_TEXTURE_2D, number)  # the number's next owner
            u.glBindTexture(u.GL_TEXTURE_2D, 0)
            self.assertEqual(loader_state(loader)[2], [], order)
            loader.cleanup()
            self.assertTrue(u.glIsTexture(number), order)
            u.glDeleteTextures(1, u.IntBuffer([number]))

    def test_a_number_set_back_keeps_its_name(self):
        # Its own number set again, at once or after another, is the
        # texture's still: the loader's cleanup leaves it and its pixels,
        # and deletes it once the texture is gone.
        for other in (None, 0, 12345):
            loader = TextureLoader(S.draw_object())
            t = Texture((2, 2), loader)
            t.from_surface(S.surface((2, 2), (255, 0, 0, 255)))
            t.load()
            number = t.number
            if other is not None:
                t.number = other
            t.number = number
            loader.cleanup()
            self.assertTrue(u.glIsTexture(number), other)
            self.assertEqual(S.texture_read(t, 0, 0), [(255, 0, 0, 255)], other)
            self.assertEqual(loader_state(loader)[2], [], other)
            del t
            loader.cleanup()
            self.assertFalse(u.glIsTexture(number), other)

    def test_an_upload_gives_back_the_name_it_shared(self):
        # A texture not yet loaded given a loaded one's number shares its
        # name; loaded, it holds a name of its own, and the shared one,
        # its last holder gone, is deleted at the next cleanup.
        loader = TextureLoader(S.draw_object())
        t = Texture((2, 2), loader)
        t.from_surface(S.surface((2, 2), (255, 0, 0, 255)))
        t.load()
        shared = t.number
        other = Texture((2, 2), loader)
        other.from_surface(S.surface((2, 2), (0, 0, 255, 255)))
        other.number = shared
        del t
        other.load()
        self.assertNotEqual(other.number, shared)
        loader.cleanup()
        self.assertFalse(u.glIsTexture(shared))
        self.assertEqual(S.texture_read(other, 0, 0), [(0, 0, 255, 255)])

    def test_a_name_listed_twice_is_deleted_once(self):
        loader = TextureLoader(S.draw_object())
        t = Texture((2, 2), loader)
        t.from_surface(S.surface((2, 2)))
        t.load()
        number = t.number
        t.__del__()
        del t
        # The texture gave its name back once, whatever ran its __del__.
        self.assertEqual(loader_state(loader)[2], [number])
        state = list(loader_state(loader))
        state[2] = [number, number]
        loader.__setstate__(tuple(state))
        loader.cleanup()
        self.assertFalse(u.glIsTexture(number))
        # GL hands the freed name out again; a stale entry must not delete it.
        again = Texture((2, 2), loader)
        again.from_surface(S.surface((2, 2)))
        again.load()
        state = list(loader_state(loader))
        state[2] = [again.number, 999999]
        state[0] = set([again.number])
        loader.__setstate__(tuple(state))
        loader.cleanup()
        self.assertEqual(loader_state(loader)[2], [])
        self.assertFalse(u.glIsTexture(again.number))
        loader.cleanup()

    def test_render_clears_to_transparent_black(self):
        d = S.draw_object()
        r = Render(20, 10)
        r.blit(S.surface((5, 10), (0, 0, 255, 255)), (0, 0))
        with S.replaced(tavik.config, gl_clear_color="#f00"):
            t = d.texture_loader.render_to_texture(r)
        self.assertTrue(t.loaded)
        self.assertEqual((t.width, t.height), (20, 10))
        self.assertEqual(S.pixel(2, 5), (0, 0, 255, 255))
        self.assertEqual(S.pixel(15, 5), (0, 0, 0, 0))
        self.assertIn(t.number, loader_state(d.texture_loader)[0])


class GLTextures(support.TestCase):

    def test_fields_and_refusals(self):
        loader = S.draw_object().texture_loader
        t = GLTexture((64, 32), loader)
        self.assertEqual(repr(t), "<GLTexture 64x32 0>")
        self.assertEqual((t.width, t.height, t.number, t.loaded), (64, 32, 0, False))
        self.assertRaisesMessage(NotImplementedError, "__del__", delattr, t, "width")
        self.assertRaisesMessage(OverflowError, "can't convert negative value to unsigned int", setattr, t, "number", -1)
        self.assertRaisesMessage(TypeError, "Argument 'loader' has incorrect type (expected "
                                 "tavik.gl2.gl2texture.TextureLoader, got int)", GLTexture, (1, 1), 3)
        self.assertRaisesMessage(ValueError, "need more than 1 value to unpack", GLTexture, (1,), loader)
        self.assertRaisesMessage(OverflowError, "value too large to convert to int", GLTexture, (2 ** 31, 1), loader)

    def test_totals_follow_what_is_counted(self):
        loader = TextureLoader(S.draw_object())
        total = lambda: loader.get_texture_size()[0]
        for size, message in [((-1, 100), "width must not be negative, not -1"),
                              ((-5, -5), "width must not be negative, not -5"),
                              ((5, -5), "height must not be negative, not -5")]:
            self.assertRaisesMessage(ValueError, message, GLTexture, size, loader)
        self.assertEqual(total(), 0)
        t = GLTexture((4, 4), loader)
        t.__init__((8, 8), loader)  # initialised again: only the new size counts
        self.assertEqual(total(), 8 * 8 * 4)
        t.width = 100  # reassigned: what was counted comes off
        t.__del__()
        self.assertEqual(total(), 0)
        t.__del__()
        self.assertEqual(total(), 0)
        # A loader replaced meanwhile (through the pickled state): the bytes
        # come off the loader they were added to, not the new one.
        other = TextureLoader(S.draw_object())
        for replacement in (other, None):
            t = GLTexture((2, 2), loader)
            state = t.__reduce__()[2]  # data, height, loaded, loader, ...
            t.__setstate__(state[:3] + (replacement,) + state[4:])
            t.__del__()
            self.assertEqual((total(), other.get_texture_size()[0]), (0, 0))
        # A loaded texture initialised again gives its name back.
        shared = S.draw_object().texture_loader
        before = shared.get_texture_size()[0]
        t = Texture((2, 2), shared)
        t.from_surface(S.surface((2, 2)))
        t.load()
        number = t.number
        t.__init__((3, 3), shared)
        self.assertEqual((t.loaded, shared.get_texture_size()[0] - before), (False, 3 * 3 * 4))
        self.assertIn(number, loader_state(shared)[2])

    def test_pickling(self):
        bare = GLTexture.__new__(GLTexture)
        self.assertEqual(bare.__reduce__(), (unpickle_texture,
                                             (GLTexture, 0xa7aacd1, (None, 0, False, None, 0, None, 0))))
        self.assertRaisesMessage(
            pickle.PickleError,
            "Incompatible checksums (1 vs 0xa7aacd1 = (data, height, loaded, loader, number, surface, width))",
            unpickle_texture, GLTexture, 1, None)
        loader = with_limits(1, 1)
        t = Texture((2, 1), loader)
        t.from_surface(S.surface((2, 1), (1, 2, 3, 4)))
        function, args, state = t.__reduce__()
        self.assertEqual(args, (Texture, 0xa7aacd1, None))
        self.assertEqual(state[0], "\x01\x02\x03\x04" * 2)
        self.assertEqual(state[7]["shaders"], ("tavik.texture",))
        copy = function(*args)
        copy.__setstate__(state)
        self.assertEqual((copy.width, copy.height, copy.__reduce__()[2][0]), (2, 1, state[0]))
        self.assertEqual(copy.size, (2, 1))


class Models(support.TestCase):

    def test_texture(self):
        loader = S.draw_object().texture_loader
        t = Texture((100, 100), loader)
        self.assertEqual((t.size, t.shaders, t.uniforms, t.cached_texture), ((100, 100), ("tavik.texture",), None, None))
        self.assertEqual(t.get_size(), (100, 100))
        self.assertEqual(sorted(t.mesh.attributes.items()), [("aPosition", 0), ("aTexCoord", 4)])
        self.assertEqual(t.mesh.stride, 6)
        self.assertIs(t.subsurface((0, 0, 200, 300)), t)
        self.assertIsNone(t.uniforms)
        part = t.subsurface((10, 20, 50, 50))
        self.assertIs(type(part), Model)
        self.assertEqual((part.size, part.shaders, part.uniforms), ((50, 50), ("tavik.texture",), {"uTex0": t}))
        self.assertEqual(sorted(corners(part.mesh)),
                         sorted([(0, 0, 0.1, 0.2), (50, 0, 0.6, 0.2), (50, 50, 0.6, 0.7), (0, 50, 0.1, 0.7)]))

    def test_model_subsurface(self):
        mesh = Mesh()
        mesh.add_rectangle(10, 20, 40, 50)
        uniforms = {"u": 1}
        model = Model((100, 100), mesh, ("s",), uniforms)
        self.assertIs(model.subsurface((0, 0, 60, 60)), model)
        moved = model.subsurface((10, 20, 50, 50))
        self.assertEqual((moved.size, moved.cached_texture), ((50, 50), None))
        self.assertIs(moved.uniforms, uniforms)
        self.assertIsNot(moved.mesh, mesh)
        cut = model.subsurface((20, 30, 10, 10))
        self.assertEqual(cut.size, (10, 10))
        self.assertEqual(sorted(p[:2] for p in self.points(cut.mesh)), [(0, 0), (0, 10), (10, 0), (10, 10)])
        self.assertEqual(sorted(p[:2] for p in self.points(mesh)), [(10, 20), (10, 50), (40, 20), (40, 50)])

    def points(self, mesh):
        text = repr(mesh.polygons[0])
        rows = text[len("<Polygon"):-1].split("\n  [")[1:]
        return [tuple(float(v) for v in row.rstrip("]").split(", ")[:-1]) for row in rows]
        self.assertRaisesMessage(ValueError, "need more than 2 values to unpack", model.subsurface, (1, 2))

    def test_load(self):
        loader = S.draw_object().texture_loader
        t = Texture((2, 2), loader)
        t.from_surface(S.surface((2, 2)))
        Model((1, 1), Mesh(), (), {"uTex0": t, "uAlpha": 0.5}).load()
        self.assertTrue(t.loaded)
        self.assertRaises(AttributeError, Model((1, 1), Mesh(), (), None).load)
        self.assertRaises(TypeError, Model, 1, 2, 3)


if __name__ == "__main__":
    unittest.main()
