"""tavik.gl2.gl2draw's modes: set_mode's letterbox geometry and the refusals
that answer False, the offscreen framebuffer, GL start-up across mode
changes (no programs left behind, the shader cache file), and the window
size, frame rate and GL attributes set_mode chooses."""

import gc
import os
import unittest

import support
import gl2support as S
import tavik
import tavik.config
import tavik.display
import tavik.display.interface
import tavik.display.log as log
import tavik.game
import gorble_sdl2.display
import tavik.gl2.uguu as u
import tavik.gl2.gl2draw as gl2draw
import tavik.gl2.gl2shadercache as shadercache
from tavik.gl2.gl2draw import GL2Draw
from tavik.gl2.gl2shader import Program


def setUpModule():
    S.draw_object()


class ModeSetting(support.TestCase):

    def test_letterbox_geometry(self):
        d = S.Fixed("gl2", True)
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
        S.Fixed.window_size = (1600, 700)
        try:
            self.assertIs(d.set_mode((1280, 720), None, False), True)
        finally:
            S.Fixed.window_size = (1000, 700)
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

        class Recording(S.Fixed):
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


if __name__ == "__main__":
    unittest.main()
