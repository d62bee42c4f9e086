"""tavik.gl2.gl2draw: the draw object's fields, mode setting and its
geometry, frame pacing, the drawing context's walk read back from GL, the
pixel test, screenshots and the mouse."""

import gc
import os
import threading
import unittest

import support
import glstate
import gl2support as S
import tavik
import tavik.config
import tavik.display
import tavik.display.interface
import tavik.display.pgrender
import tavik.display.log as log
import tavik.game
import gorble_sdl2.display
import gorble_sdl2.mouse
import tavik.gl2.uguu as u
import tavik.gl2.gl2draw as gl2draw
import tavik.gl2.gl2shadercache as shadercache
from tavik.gl2.gl2draw import GL2Draw, GL2DrawingContext
from tavik.gl2.gl2texture import Model, Texture
from tavik.gl2.gl2geometry import Mesh
from tavik.gl2.gl2shader import Program
from tavik.display.matrix import Matrix2D, screen_projection
from tavik.display.render import Render


def setUpModule():
    S.draw_object()


class Fixed(GL2Draw):
    """Opens a window of a fixed size, whatever the display."""
    window_size = (1000, 700)

    def select_physical_size(self, physical_size):
        return self.window_size


def frame(tree, draw=None):
    """Draws tree into the window's framebuffer without presenting it."""
    d = draw or S.draw_object()
    d.draw_screen(tree, False, flip=False)
    return d


class Fields(support.TestCase):

    def test_construction(self):
        d = GL2Draw(renderer_name="name", gles=[1])
        self.assertEqual(d.info, {"resizable": True, "additive": True, "renderer": "name", "models": True})
        self.assertIs(d.gles, True)
        self.assertEqual((d.fast_redraw_frames, d.current_fbo, d.default_fbo, d.draw_per_phys), (0, 0, 0, 0.0))
        for name in ("physical_size", "drawable_size", "virtual_box", "physical_box", "clip_rtt_box",
                     "drawable_viewport", "virt_to_draw", "texture_loader"):
            self.assertIsNone(getattr(d, name), name)
        self.assertEqual(d.get_texture_size(), (0, 0))
        self.assertRaises(TypeError, GL2Draw, "name")

    def test_attribute_refusals(self):
        d = GL2Draw("name", False)
        cases = [
            ("physical_size", [1, 2], TypeError, "Expected tuple, got list"),
            ("info", [], TypeError, "Expected dict, got list"),
            ("virt_to_draw", (), TypeError, "Cannot convert tuple to tavik.display.matrix.Matrix"),
            ("texture_loader", 1, TypeError, "Cannot convert int to tavik.gl2.gl2texture.TextureLoader"),
            ("current_fbo", -1, OverflowError, "can't convert negative value to GLuint"),
            ("default_fbo", 2 ** 32, OverflowError, "value too large to convert to GLuint"),
            ("fast_redraw_frames", 2 ** 31, OverflowError, "value too large to convert to int"),
        ]
        for name, value, error, message in cases:
            self.assertRaisesMessage(error, message, setattr, d, name, value)
        d.physical_size = None
        d.virt_to_draw = Matrix2D(2, 0, 0, 2)
        d.draw_per_virt = "anything"
        del d.info
        self.assertIsNone(d.info)
        self.assertRaisesMessage(NotImplementedError, "__del__", delattr, d, "gles")
        self.assertRaisesMessage(NotImplementedError, "__del__", delattr, d, "current_fbo")

    def test_module_state(self):
        self.assertIs(gl2draw.IDENTITY, __import__("tavik.display.render").display.render.IDENTITY)
        self.assertIsInstance(gl2draw.frame_times, list)
        self.assertIs(gl2draw.Model, Model)
        self.assertIs(gl2draw.ShaderCache, shadercache.ShaderCache)

    def test_either_module_imports_first(self):
        for first in ("tavik.gl2.gl2texture", "tavik.gl2.gl2draw", "tavik.gl2.gl2shader",
                      "tavik.gl2.gl2shadercache"):
            status, out, err = support.run_source("import %s\nimport tavik.gl2.gl2draw as d\nprint d.Texture\n" % first)
            self.assertEqual(status, 0, err)
            self.assertIn("<class 'tavik.gl2.gl2texture.Texture'>", out)


class ModeSetting(support.TestCase):

    def test_letterbox_geometry(self):
        d = Fixed("gl2", True)
        self.assertIs(d.set_mode((1280, 720), (1000, 700), False), True)
        self.assertEqual(d.physical_size, (1000, 700))
        self.assertEqual(d.virtual_box, (0.0, -88.0, 1280, 896))
        self.assertEqual(d.physical_box, (0, 69, 1000, 562))
        self.assertEqual(d.draw_per_phys, 1.0)
        self.assertEqual(d.drawable_viewport, (0.0, 69.0, 1000.0, 562.0))
        self.assertEqual(d.draw_per_virt, 0.78125)
        self.assertAlmostEqual(d.draw_to_virt.xdx, 1.28, places=6)
        cases = [
            ((500, 350), (640, 360)), ((0, 0), (0, 0)), ((1000, 700), (1280, 720)), ((1, 1), (1, 0)),
            ((999, 699), (1278, 720)),
        ]
        for window, virtual in cases:
            self.assertEqual(d.translate_point(*window), virtual, window)
        for virtual, window in [((640, 360), (500, 350)), ((0, 0), (0, 68)), ((1280, 720), (1000, 631)),
                                ((-10, -10), (-7, 60))]:
            self.assertEqual(d.untranslate_point(x=virtual[0], y=virtual[1]), window, virtual)
        # A second call with the same choice keeps GL and the display running.
        Fixed.window_size = (1600, 700)
        try:
            self.assertIs(d.set_mode((1280, 720), None, False), True)
        finally:
            Fixed.window_size = (1000, 700)
        self.assertEqual((d.virtual_box, d.physical_box), ((-183.0, 0.0, 1646, 720), (178, 0, 1244, 700)))
        d.quit()
        self.assertEqual(tavik.display.gl_size, (1600, 700))
        self.assertEqual(d.get_texture_size(), (0, 0))
        tavik.display.draw = S.draw_object()

    def test_refusals_that_return_false(self):
        log_start = len(log.lines)
        with S.replaced(tavik.config, gl_enable=False):
            self.assertIs(GL2Draw("gl2", True).set_mode((320, 240), (320, 240), False), False)
        self.assertEqual(log.lines[log_start:], ["GL Disabled."])
        calls = []

        class Recording(Fixed):
            def init_fbo(self):
                calls.append("init_fbo")
                return GL2Draw.init_fbo(self)

        os.environ["TAVIK_FAIL_SECOND"] = ""
        try:
            d = Recording("second", True)
            self.assertIs(d.set_mode((320, 240), (320, 240), False), False)
        finally:
            del os.environ["TAVIK_FAIL_SECOND"]
        self.assertEqual(calls, [])
        self.assertIsNotNone(d.texture_loader)
        d.quit()
        tavik.display.draw = S.draw_object()

    def test_offscreen_framebuffer(self):
        d = S.draw_object()
        self.assertEqual(log.lines.count("Maximum texture size: 1024x1024") >= 1, True)
        u.glBindFramebuffer(u.GL_FRAMEBUFFER, 0)
        d.current_fbo = 0
        d.init_fbo()
        self.assertEqual(u.glCheckFramebufferStatus(u.GL_FRAMEBUFFER), u.GL_FRAMEBUFFER_COMPLETE)
        kind = u.IntBuffer([0])
        u.glGetFramebufferAttachmentParameteriv(u.GL_FRAMEBUFFER, u.GL_DEPTH_ATTACHMENT,
                                                u.GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, kind)
        self.assertEqual(kind[0], u.GL_RENDERBUFFER)

    def test_mode_changes_leave_no_programs_behind(self):
        def live(query):
            return set(n for n in range(1, 4000) if query(n))

        d = GL2Draw("gl2", True)
        self.assertIs(d.set_mode((320, 240), (320, 240), False), True)
        gc.collect()
        before = live(u.glIsProgram)
        for _ in range(4):
            d.quit()
            self.assertIs(d.set_mode((320, 240), (320, 240), False), True)
            gc.collect()
        self.assertEqual(len(live(u.glIsProgram)), len(before))
        d.quit()
        # A program goes with its object, or when it is loaded again.
        vertex, fragment = shadercache.sources(("tavik.solid",))
        count = len(live(u.glIsProgram))
        p = Program("solid", vertex, fragment)
        p.load()
        p.load()
        self.assertEqual(len(live(u.glIsProgram)), count + 1)
        del p
        gc.collect()  # its uniforms refer back to it
        self.assertEqual(len(live(u.glIsProgram)), count)
        tavik.display.draw = S.draw_object()

    def test_mode_changes_keep_no_programs_until_a_collection(self):
        # With the collector off: the shader cache and the offscreen
        # framebuffer outlive a mode change that keeps the context, and a
        # program dropped goes at once.
        def counts():
            return (sum(1 for o in gc.get_objects() if isinstance(o, Program)),
                    sum(1 for n in range(1, 4000) if u.glIsProgram(n)),
                    sum(1 for n in range(1, 4000) if u.glIsFramebuffer(n)))

        gc.collect()
        gc.disable()
        try:
            d = GL2Draw("gl2", True)
            self.assertIs(d.set_mode((320, 240), (320, 240), False), True)
            before = counts()
            for _ in range(20):
                d.quit()
                self.assertIs(d.set_mode((320, 240), (320, 240), False), True)
            self.assertEqual(counts(), before)
            d.quit()
            vertex, fragment = shadercache.sources(("tavik.solid",))
            p = Program("solid", vertex, fragment)
            p.load()
            self.assertEqual(counts(), (before[0] + 1, before[1] + 1, before[2]))
            del p
            self.assertEqual(counts(), before)
        finally:
            gc.enable()
            tavik.display.draw = S.draw_object()

    def test_a_bad_shader_cache_file_is_rewritten(self):
        path = os.path.join(shadercache.base_directory, "bad", "shaders.txt")
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            f.write("tavik.texture\nno.such.part\n")
        cache = shadercache.ShaderCache("bad/shaders.txt", True)
        cache.load()
        with open(path) as f:
            self.assertEqual(f.read(), "tavik.texture\n")


class Stop(Exception):
    pass


class Sizes(support.TestCase):

    def select(self, virtual, request, display, mobile=False, dpi=1.0):
        """select_physical_size as set_mode calls it, for a display of that
        size; returns its result and the largest window recorded."""
        results = []

        class Probe(GL2Draw):
            def select_physical_size(self, physical_size):
                results.append(GL2Draw.select_physical_size(self, physical_size))
                raise Stop()

        with S.replaced(tavik.display.interface, dpi_scale=dpi):
            d = Probe("gl2", True)
        info = tavik.display.Info(display[0], display[1], 60)
        with S.replaced(gorble_sdl2.display, get_display_bounds=S.Calls((0, 0) + display),
                        get_surface=S.Calls(None)), \
                S.replaced(tavik.display, get_info=lambda: info), S.replaced(tavik, mobile=mobile):
            self.assertRaises(Stop, d.set_mode, virtual, request, False)
        return results[0], d.info["max_window_size"]

    def test_select_physical_size(self):
        cases = [
            ((1280, 720), (None, None), (1920, 1080), {}, (1280, 720), (1280, 720)),
            ((1920, 1080), (None, None), (1366, 768), {}, (1184, 666), (1184, 666)),
            ((1280, 720), (800, 600), (1920, 1080), {}, (800, 450), (1280, 720)),
            ((1080, 1920), (None, None), (2560, 1440), {}, (753, 1338), (753, 1338)),
            ((1280, 720), (None, None), (1024, 768), {"mobile": True, "dpi": 2.0}, (2560, 1440), (922, 519)),
            ((200, 100), (None, None), (1024, 768), {"mobile": True}, (256, 256), (200, 100)),
        ]
        for virtual, request, display, options, result, largest in cases:
            self.assertEqual(self.select(virtual, request, display, **options), (result, largest), virtual)
        self.assertEqual(log.lines[-1], "primary display bounds: (0, 0, 1024, 768)")
        # Once GL runs, a window is only held inside the visible area.
        d = S.draw_object()
        info = tavik.display.Info(1920, 1080, 60)
        with S.replaced(tavik.display, get_info=lambda: info):
            self.assertEqual(d.select_physical_size((800, 600)), (800, 600))

    def test_get_physical_size(self):
        with S.replaced(tavik.display.interface, dpi_scale=1.5):
            d = GL2Draw("gl2", True)
        d.physical_size = (1001, 700)
        self.assertEqual(d.get_physical_size(), (667, 466))

    def test_select_framerate(self):
        cases = [
            (60, None, False, None, 1, 1.0 / 60),
            (60, 30, False, None, 2, 2.0 / 60),
            (0, 30, False, None, 2, 2.0 / 60),
            (60, 100, False, None, 1, 1.0 / 60),
            (144, 60, False, None, 2, 2.0 / 144),
            (60, None, True, None, -1, 1.0 / 60),
            (60, 30, False, "0", 0, 0.0),
        ]
        d = GL2Draw("gl2", True)
        for refresh, framerate, tearing, variable, vsync, duration in cases:
            info = tavik.display.Info(800, 600, refresh)
            if variable is not None:
                os.environ["TAVIK_GL_VSYNC"] = variable
            try:
                with S.replaced(tavik.display, get_info=lambda: info), \
                        S.replaced(tavik.game.preferences, gl_framerate=framerate, gl_tearing=tearing):
                    d.select_framerate()
            finally:
                os.environ.pop("TAVIK_GL_VSYNC", None)
            self.assertEqual(gl2draw.vsync, vsync, (refresh, framerate))
            self.assertAlmostEqual(tavik.display.interface.frame_duration, duration)
            self.assertEqual(log.lines[-1], "swap interval: %r frames" % vsync)
        gl2draw.vsync = True

    def test_select_gl_attributes(self):
        calls = []
        record = lambda kind: lambda *args: calls.append((kind,) + args)
        with S.replaced(gorble_sdl2.display, gl_reset_attributes=record("reset"), gl_set_attribute=record("set"),
                        hint=record("hint")), \
                S.replaced(tavik.config, depth_size=None), S.replaced(gl2draw, vsync=1):
            GL2Draw("gl2", True).select_gl_attributes(False)
            self.assertEqual(calls, [("reset",), ("set", 0, 8), ("set", 1, 8), ("set", 2, 8), ("set", 3, 8),
                                     ("set", -1, 1), ("hint", "SDL_OPENGL_ES_DRIVER", "0")])
            del calls[:]
            tavik.config.depth_size = 24
            GL2Draw("gl2", True).select_gl_attributes(True)
            self.assertEqual(calls, [("reset",), ("set", 0, 8), ("set", 1, 8), ("set", 2, 8), ("set", 3, 8),
                                     ("set", 6, 24), ("set", -1, 1), ("hint", "SDL_OPENGL_ES_DRIVER", "1"),
                                     ("set", 17, 2), ("set", 18, 0), ("set", 21, 4)])


class Pacing(support.TestCase):

    def test_should_redraw(self):
        d = GL2Draw("gl2", True)
        clock = support.FakeClock(100.0)
        with S.replaced(gl2draw, time=clock), S.replaced(tavik.config, fast_redraw_frames=3):
            self.assertIs(d.should_redraw(True, False, True), True)
            self.assertEqual(d.fast_redraw_frames, 3)
            answers = [d.should_redraw(False, False, True) for _ in range(4)]
            self.assertEqual(answers, [True, True, True, False])
            self.assertIs(d.should_redraw(False, False, False), True)
            clock.now += 0.25
            self.assertIs(d.should_redraw(False, False, True), True)
            self.assertIs(d.should_redraw(False, False, True), False)
        cursor = object()
        with S.replaced(gl2draw, time=clock), S.replaced(tavik.config, fast_redraw_frames=2):
            for info, pointer, forced in [((10, 20, None), None, False), ((10, 20, cursor), (10, 20), False),
                                          ((10, 20, cursor), (11, 20), True)]:
                query = S.Calls(pointer)
                with S.replaced(gorble_sdl2.mouse, get_pos=query):
                    self.set_mouse_info(d, info)
                    d.fast_redraw_frames = 0
                    d.should_redraw(False, False, True)
                self.assertEqual(len(query.calls), 1 if info[2] else 0)
                self.assertEqual(d.fast_redraw_frames, 2 if forced else 0, info)

    def set_mouse_info(self, d, info):
        visible, x, y, texture = True, info[0], info[1], info[2]

        class Interface(object):
            def get_mouse_info(self):
                return visible, x, y, texture
        with S.replaced(tavik.game, interface=Interface()), S.replaced(gorble_sdl2.mouse, set_visible=S.Calls()):
            d.draw_mouse()

    def test_can_block(self):
        d = GL2Draw("gl2", True)
        for powersave, count, result in [(False, 0, False), (True, 0, True), (True, 2, False), (True, -1, False)]:
            d.fast_redraw_frames = count
            with S.replaced(tavik.game.preferences, gl_powersave=powersave):
                self.assertIs(d.can_block(), result)

    def test_flip_paces_a_vsync_that_does_not_wait(self):
        d = GL2Draw("gl2", True)
        clock = support.FakeClock(100.0)
        marks = S.Calls()
        with S.replaced(gl2draw, time=clock, vsync=1, frame_times=[]), S.replaced(tavik, plog=marks), \
                S.replaced(gorble_sdl2.display, flip=S.Calls()):
            self.set_mouse_info(d, (0, 0, None))
            with S.replaced(tavik.game, interface=type("I", (), {"get_mouse_info": lambda s: (True, 0, 0, None)})()):
                for i in range(11):
                    clock.now += 0.0005
                    d.flip()
                self.assertEqual(clock.slept, [1.0 / 120])
                self.assertEqual(marks.calls[-1], (1, "after broken vsync sleep"))
                self.assertEqual(len(gl2draw.frame_times), 10)
                del clock.slept[:]
                for i in range(11):
                    clock.now += 0.016
                    d.flip()
                self.assertEqual(clock.slept, [])
                gl2draw.vsync = 0
                d.flip()
                self.assertEqual(len(gl2draw.frame_times), 10)


class Drawing(support.TestCase):

    def setUp(self):
        self.d = S.draw_object()

    def test_a_frame_is_cleared_and_drawn(self):
        r = Render(320, 240)
        r.blit(S.surface((40, 30), (0, 255, 0, 255)), (10, 20))
        with S.replaced(tavik.config, gl_clear_color="#f00"):
            frame(r)
        # The window is 320x256: 8 rows of letterbox above and below.
        self.assertEqual(S.pixel(0, 0), (255, 0, 0, 255))
        self.assertEqual(S.pixel(15, 256 - 8 - 25), (0, 255, 0, 255))
        self.assertEqual(S.pixel(100, 100), (255, 0, 0, 255))
        marks = S.Calls()
        with S.replaced(tavik, plog=marks):
            self.assertIsNone(self.d.draw_screen(None, False))
        self.assertEqual(marks.calls, [(1, "start draw_screen")])

    def test_surfaces_dropped_from_the_cache_are_uploaded_again(self):
        s = S.surface((20, 20), (0, 0, 255, 255))
        r = Render(320, 240)
        r.blit(s, (0, 0))
        frame(r)
        self.assertEqual(S.pixel(5, 256 - 8 - 5), (0, 0, 255, 255))
        first = self.d.load_texture(s)
        self.assertIs(self.d.load_texture(s, transient=True), first)
        self.d.mutated_surface(s)
        self.d.mutated_surface(S.surface((1, 1)))
        frame(r)
        self.assertEqual(S.pixel(5, 256 - 8 - 5), (0, 0, 255, 255))
        self.assertIsNot(self.d.load_texture(s), first)

    def test_alpha_multiplies_down_the_tree(self):
        outer, inner = Render(320, 240), Render(320, 240)
        outer.alpha = inner.alpha = 0.5
        inner.blit(S.surface((10, 10), (255, 255, 255, 255)), (0, 0))
        outer.blit(inner, (0, 0))
        root = Render(320, 240)
        root.blit(outer, (0, 0))
        frame(root)
        for got, want in zip(S.pixel(5, 256 - 8 - 5), (64, 64, 64, 255)):
            self.assertAlmostEqual(got, want, delta=2)

    def test_clipping(self):
        clip = Render(20, 20)
        clip.xclipping = True
        clip.blit(S.surface((60, 60), (255, 255, 0, 255)), (0, 0))
        root = Render(320, 240)
        root.blit(clip, (100, 100))
        frame(root)
        top = 256 - 8
        self.assertEqual(S.pixel(110, top - 110), (255, 255, 0, 255))
        self.assertEqual(S.pixel(130, top - 110), (0, 0, 0, 255))

    def test_a_clip_of_no_area_shows_nothing(self):
        # A 50x50 red square under a clipping render at (10, 10), which is
        # alone or inside a clipping 300x200 parent.  A box of no area,
        # whichever side is zero, keeps nothing; a box of one pixel keeps
        # that pixel.
        red, black = (255, 0, 0, 255), (0, 0, 0, 255)
        cases = [
            ((0, 0), False, {(10, 10): black, (40, 40): black}),
            ((50, 0), False, {(10, 10): black, (40, 40): black}),
            ((0, 50), False, {(10, 10): black, (40, 40): black}),
            ((0, 0), True, {(10, 10): black, (40, 40): black}),
            ((50, 0), True, {(10, 10): black, (40, 40): black}),
            ((0, 50), True, {(10, 10): black, (40, 40): black}),
            ((1, 1), False, {(10, 10): red, (11, 10): black, (10, 11): black}),
            ((1, 1), True, {(10, 10): red, (11, 10): black, (10, 11): black}),
            ((2, 2), False, {(11, 11): red, (12, 11): black, (40, 40): black}),
            ((50, 50), True, {(10, 10): red, (40, 40): red, (60, 40): black}),
        ]
        for (w, h), nested, expected in cases:
            clip = Render(w, h)
            clip.xclipping = clip.yclipping = True
            clip.blit(S.surface((50, 50), red), (0, 0))
            holder = clip
            if nested:
                holder = Render(300, 200)
                holder.xclipping = holder.yclipping = True
                holder.blit(clip, (0, 0))
            root = Render(320, 240)
            root.blit(holder, (10, 10))
            shot = self.d.screenshot(root, False)
            for xy, colour in expected.items():
                self.assertEqual(tuple(shot.get_at(xy)), colour, ((w, h), nested, xy))

    def test_clipped_meshes_under_perspective_are_divided_once(self):
        # A model whose vertices carry w = 2: GL's divide puts it where a
        # w = 1 quad of half its coordinates would be.
        mesh = Mesh()
        mesh.add_polygon([40, 40, 0, 2, 80, 40, 0, 2, 80, 80, 0, 2, 40, 80, 0, 2])
        model = Model((40, 40), mesh, ("tavik.solid",), {"uSolidColor": (1.0, 1.0, 1.0, 1.0)})
        top = 256 - 8
        for clipping in (False, True):
            holder = Render(320, 240)
            holder.xclipping = clipping
            holder.blit(model, (0, 0))
            root = Render(320, 240)
            root.blit(holder, (0, 0))
            frame(root)
            self.assertEqual(S.pixel(30, top - 30), (255, 255, 255, 255), clipping)
            self.assertEqual(S.pixel(45, top - 45), (0, 0, 0, 255), clipping)
            self.assertEqual(S.pixel(15, top - 15), (0, 0, 0, 255), clipping)

    def test_a_mesh_changed_after_its_first_draw_is_refused(self):
        # The flat array kept by the first draw has the old layout: a wider
        # stride would have GL read past its end.
        def widen_by_attribute(mesh):
            mesh.add_attribute("aExtra", 96)

        def widen_by_stride(mesh):
            mesh.stride = 100

        def grow(mesh):
            mesh.add_polygon([10, 10, 0, 1] * 3)
        for change in (widen_by_attribute, widen_by_stride, grow):
            mesh = Mesh()
            for _ in range(2):
                mesh.add_polygon([10, 10, 0, 1] * 2000)
            model = Model((320, 240), mesh, ("tavik.solid",), {"uSolidColor": (1.0,) * 4})
            root = Render(320, 240)
            root.blit(model, (0, 0))
            frame(root)
            change(mesh)
            with support.captured_stderr() as err:
                self.assertRaisesMessage(ValueError, "the mesh's vertex data does not match its polygons",
                                         frame, root)
            reported = err.getvalue()
            self.assertIn("the mesh changed after its vertex array was built", reported, change.__name__)

    def test_depth_testing_ends_with_its_render(self):
        r = Render(320, 240)
        r.properties = {"depth": True}
        r.blit(S.surface((4, 4), (255, 255, 255, 255)), (0, 0))
        frame(r)
        self.assertFalse(u.glIsEnabled(u.GL_DEPTH_TEST))

    def test_load_all_textures(self):
        a, b = Render(10, 10), Render(10, 10)
        a.blit(S.surface((10, 10), (255, 0, 0, 255)), (0, 0))
        b.blit(S.surface((10, 10), (0, 255, 0, 255)), (0, 0))
        parent = Render(30, 20)
        parent.mesh = True
        parent.uniforms = {"uTex1": "replaced", "uOther": 1}
        parent.blit(a, (0, 0))
        parent.blit(b, (10, 0))
        self.d.load_all_textures(parent)
        model = parent.cached_model
        self.assertEqual(model.size, (30.0, 20.0))
        self.assertIs(model.uniforms["uTex0"], a.cached_texture)
        self.assertIs(model.uniforms["uTex1"], b.cached_texture)
        self.assertEqual(model.uniforms["uOther"], 1)
        self.assertIs(model.mesh, a.cached_texture.mesh)
        self.assertTrue(parent.loaded)
        empty = Render(5, 5)
        empty.mesh = True
        self.assertRaises(KeyError, self.d.load_all_textures, empty)
        self.assertTrue(empty.loaded)
        self.assertRaisesMessage(TypeError, "Cannot convert NoneType to tavik.display.render.Render",
                                 self.d.load_all_textures, None)

    def test_render_to_texture(self):
        r = Render(10, 10)
        r.blit(S.surface((10, 10), (255, 0, 0, 255)), (0, 0))
        t = self.d.render_to_texture(r)
        self.assertIs(self.d.render_to_texture(r, alpha=False), t)
        r.cached_texture = None
        self.assertIsNot(self.d.render_to_texture(r), t)
        s = S.surface((3, 3))
        loaded = self.d.render_to_texture(s)
        self.assertIs(loaded, self.d.load_texture(s))
        self.assertTrue(loaded.loaded)
        self.assertIs(self.d.render_to_texture(loaded), loaded)

    def test_render_to_texture_of_surfaces_not_yet_uploaded(self):
        # Fresh surfaces are uploaded before the pass, never into the
        # framebuffer it is drawing: a half-alpha child stays half, and a
        # transparent one drawn over an opaque sibling leaves it whole.
        inner = Render(20, 20)
        inner.blit(S.surface((8, 8), (255, 0, 0, 255)), (0, 0))
        inner.blit(S.surface((4, 4)), (0, 0))
        inner.blit(S.surface((8, 8), (0, 0, 255, 128)), (10, 10))
        root = Render(320, 240)
        root.blit(self.d.render_to_texture(inner), (0, 0))
        shot = self.d.screenshot(root, False)
        for point, wanted in [((1, 1), (255, 0, 0, 255)), ((6, 6), (255, 0, 0, 255)), ((12, 12), (0, 0, 128, 255)),
                              ((9, 9), (0, 0, 0, 255))]:
            actual = tuple(shot.get_at(point))
            self.assertTrue(all(abs(a - e) <= 2 for a, e in zip(actual, wanted)), (point, actual, wanted))

        # An upload in the middle of a pass (a surface whose cache entry was
        # dropped while the tree was loaded) leaves the pass's pixels alone.
        late = S.surface((4, 4))
        inner = Render(20, 20)
        inner.blit(S.surface((8, 8), (255, 0, 0, 255)), (0, 0))
        inner.blit(late, (0, 0))
        self.d.load_all_textures(inner)
        self.d.mutated_surface(late)
        root = Render(320, 240)
        root.blit(self.d.render_to_texture(inner), (0, 0))
        shot = self.d.screenshot(root, False)
        self.assertEqual(tuple(shot.get_at((1, 1))), (255, 0, 0, 255))

    def test_an_empty_render_gives_an_empty_texture(self):
        for size in [(0, 0), (0, 5), (5, 0)]:
            t = self.d.render_to_texture(Render(*size))
            self.assertTrue(t.loaded, size)
            self.assertEqual((t.width, t.height), size)
            # It draws as nothing.
            r = Render(320, 240)
            r.blit(t, (0, 0))
            shot = self.d.screenshot(r, False)
            self.assertEqual(tuple(shot.get_at((0, 0))), (0, 0, 0, 255), size)

    def test_is_pixel_opaque_samples_the_pixel_itself(self):
        s = S.surface((4, 4), (255, 255, 255, 0))
        for x, y in [(1, 1), (3, 1), (1, 3), (3, 3)]:
            s.set_at((x, y), (255, 255, 255, 255))
        # A texture, cut to one pixel of it: its neighbours stay in reach of
        # the sampler.
        r = Render(4, 4)
        r.blit(self.d.render_to_texture(s), (0, 0))
        cases = [((1, 1), 255), ((0, 0), 0), ((2, 1), 0), ((3, 3), 255), ((-1, 0), 0), ((0, -1), 0), ((4, 0), 0),
                 ((0, 4), 0)]
        for (x, y), alpha in cases:
            self.assertEqual(self.d.is_pixel_opaque(r, x, y), alpha, (x, y))

    def test_screenshot(self):
        r = Render(320, 240)
        r.blit(S.surface((320, 10), (0, 0, 255, 255)), (0, 0))
        shot = self.d.screenshot(r, False)
        self.assertEqual(shot.get_size(), (320, 240))
        self.assertEqual(tuple(shot.get_at((5, 5))), (0, 0, 255, 255))
        self.assertEqual(tuple(shot.get_at((5, 15))), (0, 0, 0, 255))
        again = self.d.screenshot(None, False)
        self.assertEqual(tuple(again.get_at((5, 5))), (0, 0, 255, 255))
        # Rows wider than the picture are filled at their own pitch.
        padded = lambda size, alpha: S.surface((size[0] + 3, size[1])).subsurface((0, 0) + tuple(size))
        with S.replaced(tavik.display.pgrender, surface_unscaled=padded):
            shot = self.d.screenshot(r, False)
        self.assertEqual(shot.get_size(), (320, 240))
        self.assertEqual([tuple(shot.get_at(p)) for p in [(5, 5), (319, 9), (5, 15)]],
                         [(0, 0, 255, 255), (0, 0, 255, 255), (0, 0, 0, 255)])

    def test_load_texture_answering_a_surface_is_refused(self):
        class Looping(GL2Draw):
            def load_texture(self, surf, transient=False):
                return surf
        d = Looping("gl2", True)
        for method in (d.load_all_textures, d.render_to_texture):
            e = self.assertRaisesMessage(RuntimeError, None, method, S.surface((2, 2)))
            self.assertIn("maximum recursion depth exceeded", str(e))

    def test_read_backs_and_uploads_under_foreign_pixel_store(self):
        # Script GL code on the same context may leave any pixel-store state
        # or pixel buffer bound.
        for buffers in (False, True):
            r = Render(320, 240)
            r.blit(S.surface((320, 10), (0, 0, 255, 255)), (0, 0))
            r.blit(S.surface((10, 10), (255, 0, 0, 255)), (310, 230))
            opaque = Render(20, 10)
            opaque.blit(S.surface((10, 10), (0, 255, 0, 255)), (0, 0))
            with glstate.foreign_pixel_store(buffers=buffers):
                shot = self.d.screenshot(r, False)
                alphas = [self.d.is_pixel_opaque(opaque, x, 5) for x in (5, 15)]
            for xy, color in [((5, 5), (0, 0, 255, 255)), ((5, 15), (0, 0, 0, 255)),
                              ((315, 235), (255, 0, 0, 255)), ((305, 235), (0, 0, 0, 255))]:
                self.assertEqual(tuple(shot.get_at(xy)), color, (buffers, xy))
            self.assertEqual(alphas, [255, 0], buffers)

    def test_frames_ignore_gl_state_script_code_leaves(self):
        # A half-alpha blue blit, drawn directly and through a texture, is
        # drawn as on a clean context; a red frame comes first, so a frame
        # that draws nothing shows it.
        half_blue = (0, 0, 255, 128)
        points = [(15, 15), (55, 15), (5, 5), (315, 235)]
        expected = {(15, 15): (0, 0, 128, 255), (5, 5): (0, 0, 0, 255), (315, 235): (0, 0, 0, 255)}

        def frame():
            inner = Render(20, 20)
            inner.blit(S.surface((20, 20), half_blue), (0, 0))
            root = Render(320, 240)
            root.blit(S.surface((20, 20), half_blue), (10, 10))
            root.blit(self.d.render_to_texture(inner), (50, 10))
            shot = self.d.screenshot(root, False)
            opaque = Render(4, 4)
            opaque.blit(S.surface((2, 4), (255, 0, 0, 255)), (0, 0))
            return [tuple(shot.get_at(p)) for p in points], self.d.is_pixel_opaque(opaque, 1, 1)

        red = Render(320, 240)
        red.blit(S.surface((320, 240), (255, 0, 0, 255)), (0, 0))
        clean, clean_opaque = frame()
        for point, actual in zip(points, clean):
            self.assertEqual(actual, expected.get(point, actual), point)
        self.assertEqual(clean_opaque, 255)
        def red_frame():
            frame_of_red = self.d.screenshot(red, False)
            self.assertEqual(tuple(frame_of_red.get_at((5, 5))), (255, 0, 0, 255))

        glstate.check_frames_ignore_left_over_state(self, frame, points, clean, red_frame)

    def test_solid_texture(self):
        cases = [((255, 0, 0, 255), (1.0, 0.0, 0.0, 1.0)), ((255, 0, 0, 0), (0.0, 0.0, 0.0, 0.0)),
                 ((255, 255, 255, 128), (128 / 255.0,) * 4)]
        for color, uniform in cases:
            model = self.d.solid_texture(100, 50, color)
            self.assertEqual((model.size, model.shaders), ((100, 50), ("tavik.solid",)))
            for got, want in zip(model.uniforms["uSolidColor"], uniform):
                self.assertAlmostEqual(got, want)
        self.assertRaises(IndexError, self.d.solid_texture, 1, 1, (1, 2, 3))

    def test_ready_one_texture(self):
        self.assertIs(GL2Draw("gl2", True).ready_one_texture(), False)
        while self.d.ready_one_texture():
            pass
        t = Texture((2, 2), self.d.texture_loader)
        t.from_surface(S.surface((2, 2)))
        self.assertIs(self.d.ready_one_texture(), True)
        self.assertIs(self.d.ready_one_texture(), False)


class Context(support.TestCase):

    def test_refusals(self):
        d = S.draw_object()
        self.assertRaisesMessage(TypeError, "Argument 'draw' has incorrect type (expected "
                                 "tavik.gl2.gl2draw.GL2Draw, got int)", GL2DrawingContext, 1)
        c = GL2DrawingContext(d)
        m = screen_projection(320, 240)
        self.assertRaisesMessage(TypeError, "Argument 'transform' has incorrect type (expected "
                                 "tavik.display.matrix.Matrix, got NoneType)", c.draw, Render(1, 1), None)
        self.assertRaisesMessage(TypeError, "Cannot convert NoneType to tavik.display.render.Render", c.draw, None, m)
        self.assertRaisesMessage(TypeError, "a GL2DrawingContext without a GL2Draw cannot draw",
                                 GL2DrawingContext(None).draw_model, d.solid_texture(1, 1, (0, 0, 0, 0)), m)
        self.assertRaisesMessage(TypeError, "Cannot convert NoneType to tavik.gl2.gl2geometry.Mesh",
                                 c.draw_model, Model((1, 1), None, (), {}), m)

    def test_results_and_restored_state(self):
        d = S.draw_object()
        c = GL2DrawingContext(draw=d)
        m = screen_projection(320, 240)
        r = Render(320, 240)
        r.blit(S.surface((4, 4), (255, 255, 255, 255)), (0, 0))
        self.assertEqual(c.draw(r, m), 0)
        self.assertIsNone(c.draw(d.solid_texture(1, 1, (0, 0, 0, 0)), m))
        self.assertIsNone(c.draw(S.surface((2, 2)), m))

        class Failing(Model):
            def program_uniforms(self, shader):
                raise KeyError("failed")
        faded = Render(320, 240)
        faded.alpha = 0.0
        inner = Render(320, 240)
        inner.blit(Failing((1, 1), Mesh(), (), {}), (0, 0))
        faded.blit(inner, (0, 0))
        self.assertRaises(KeyError, c.draw, faded, m)
        # The fully transparent level above is gone: the next walk draws opaque.
        white = Render(320, 240)
        white.blit(S.surface((4, 4), (255, 255, 255, 255)), (0, 0))
        u.glBindFramebuffer(u.GL_FRAMEBUFFER, d.default_fbo)
        d.current_fbo = d.default_fbo
        u.glViewport(0, 8, 320, 240)
        u.glClearColor(0, 0, 0, 1)
        u.glClear(u.GL_COLOR_BUFFER_BIT)
        c.draw(white, m)
        self.assertEqual(S.pixel(1, 256 - 8 - 1)[:3], (255, 255, 255))


class NestedPasses(support.TestCase):
    """Script code that runs in the middle of a pass and starts another is
    refused; the pass it interrupted draws as on its own."""

    def setUp(self):
        self.d = S.draw_object()

    def hostile(self, call):
        """A red 20x20 model whose program_uniforms makes `call`."""
        solid = self.d.solid_texture(20, 20, (255, 0, 0, 255))
        refusals = []

        class Hostile(Model):
            def program_uniforms(self, program):
                try:
                    call()
                except RuntimeError as e:
                    refusals.append(str(e))
                return Model.program_uniforms(self, program)

        return Hostile(solid.size, solid.mesh, solid.shaders, solid.uniforms), refusals

    def scene(self, model):
        """The model, then a blue surface beside it and, through a texture
        rendered with the model in it, a green one."""
        inner = Render(40, 20)
        inner.blit(model, (0, 0))
        inner.blit(S.surface((10, 10), (0, 255, 0, 255)), (25, 0))
        root = Render(320, 240)
        root.blit(model, (0, 0))
        root.blit(S.surface((10, 10), (0, 0, 255, 255)), (30, 0))
        root.blit(self.d.render_to_texture(inner), (0, 100))
        return root

    def test_passes_started_by_script_code_are_refused(self):
        points = [(5, 5), (35, 5), (5, 105), (30, 105), (100, 100)]
        clean = self.scene(self.d.solid_texture(20, 20, (255, 0, 0, 255)))
        wanted = [tuple(self.d.screenshot(clean, False).get_at(p)) for p in points]
        self.assertEqual(wanted, [(255, 0, 0, 255), (0, 0, 255, 255), (255, 0, 0, 255), (0, 255, 0, 255),
                                  (0, 0, 0, 255)])
        other = Render(10, 10)
        other.blit(S.surface((10, 10), (255, 255, 0, 255)), (0, 0))
        calls = [lambda: self.d.render_to_texture(Render(5, 5)), lambda: self.d.is_pixel_opaque(other, 1, 1),
                 lambda: self.d.draw_screen(other, False, flip=False)]
        for call in calls:
            model, refusals = self.hostile(call)
            shot = self.d.screenshot(self.scene(model), False)
            self.assertEqual([tuple(shot.get_at(p)) for p in points], wanted)
            self.assertTrue(refusals)
            self.assertTrue(all("the renderer is drawing" in r for r in refusals), refusals)
        # Between passes the same calls work.
        self.assertEqual(self.d.is_pixel_opaque(other, 1, 1), 255)


class Threads(support.TestCase):

    def test_calls_from_another_thread_are_refused(self):
        d = S.draw_object()
        r = Render(10, 10)
        r.blit(S.surface((10, 10), (255, 0, 0, 255)), (0, 0))
        texture = Texture((4, 4), d.texture_loader)
        texture.from_surface(S.surface((4, 4), (0, 255, 0, 255)))
        calls = [lambda: d.screenshot(None, False), lambda: d.render_to_texture(r),
                 lambda: d.is_pixel_opaque(r, 1, 1), lambda: d.draw_screen(r, False, flip=False),
                 texture.load_gltexture]
        self.assertEqual(glstate.refusals_on_another_thread(calls), ["the renderer's GL context is not current on this thread"] * len(calls))
        # The GL thread goes on as before.
        texture.load_gltexture()
        self.assertEqual(S.texture_read(texture, 0, 0), [(0, 255, 0, 255)])

    def test_a_program_dropped_on_another_thread_is_deleted_on_the_gl_thread(self):
        vertex, fragment = shadercache.sources(("tavik.solid",))
        p = Program("solid", vertex, fragment)
        p.load()
        p.start()
        name = u.IntBuffer([0])
        u.glGetIntegerv(u.GL_CURRENT_PROGRAM, name)
        holder = [p]
        del p
        gc.disable()
        try:
            t = threading.Thread(target=holder.pop)
            t.start()
            t.join()
            self.assertEqual(holder, [])
            r = Render(10, 10)
            r.blit(S.surface((10, 10), (255, 0, 0, 255)), (0, 0))
            frame(r)
            self.assertFalse(u.glIsProgram(name[0]))
        finally:
            gc.enable()


class Mouse(support.TestCase):

    def setUp(self):
        self.d = Fixed("gl2", True)
        self.d.set_mode((1280, 720), (1000, 700), False)

    def tearDown(self):
        self.d.quit()
        tavik.display.draw = S.draw_object()

    def test_positions(self):
        moved = S.Calls()
        with S.replaced(gorble_sdl2.mouse, set_pos=moved, get_pos=S.Calls((500, 350))):
            self.d.set_mouse_pos(640, 360)
            self.assertEqual(moved.calls, [([500, 350],)])
            self.assertEqual(self.d.get_mouse_pos(), (640, 360))

            class Event(object):
                pos = (100, 35)
            self.assertEqual(self.d.mouse_event(Event()), self.d.translate_point(100, 35))
            self.assertEqual(self.d.mouse_event(object()), (640, 360))
        self.assertIsNone(self.d.update_mouse())

    def test_draw_mouse_tells_the_binding_of_changes(self):
        shown = S.Calls()
        texture = object()
        reports = [(False, 0, 0, None), (False, 0, 0, None), (True, 3, 4, texture)]

        class Interface(object):
            def get_mouse_info(self):
                return reports.pop(0)
        with S.replaced(tavik.game, interface=Interface()), S.replaced(gorble_sdl2.mouse, set_visible=shown):
            for _ in range(3):
                self.d.draw_mouse()
        self.assertEqual(shown.calls, [(False,), (True,)])


if __name__ == "__main__":
    unittest.main()
