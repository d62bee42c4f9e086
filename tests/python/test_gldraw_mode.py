"""tavik.gl.gldraw: mode set-up and screen geometry, GL initialisation with
the choice of environment and render-to-texture strategy, and what of redraw
pacing is the first renderer's own (the rest, which both renderers share,
is in test_renderers_alike).
"""

import sys
import unittest

import tavik
import tavik.config
import tavik.display
import tavik.display.interface
import tavik.display.log
import tavik.display.pgrender
import tavik.game
from tavik.display.matrix import Matrix2D
import tavik.gl.gldraw as gd
import tavik.gl.gltexture as gt
from tavik.gl.gldraw import GLDraw

import support
from gldraw_support import (Counting, CountingEnviron, FakeDisplay, FakeModule, FakeMouse, FakeTextures, GLES,
                            GL_BLEND, L, environment, fake_gorble, field, logged, open_test_window, quiet, replaced,
                            surface, with_fields)


# ---------------------------------------------------------------- pacing

class PacingTest(support.TestCase):
    """What both renderers' pacing shares is in test_renderers_alike."""

    def test_cursor_place_is_unpacked_only_when_no_redraw_is_asked_for(self):
        d = with_fields(GLDraw(), mouse_info=(1, 2))
        with replaced(gd, time=support.FakeClock(), gorble=fake_gorble(mouse=FakeMouse((11, 20)))):
            self.assertTrue(d.should_redraw(True, False, True))
            self.assertRaisesMessage(ValueError, "need more than 2 values to unpack", d.should_redraw, False, False,
                                     True)


# ---------------------------------------------------------------- mode set-up and geometry

class ModeTest(support.TestCase):
    """set_mode against a fake display module; the GL state it sets is real."""

    @classmethod
    def setUpClass(cls):
        open_test_window()

    def mode(self, d=None, virtual=(1280, 720), physical=(None, None), fullscreen=False, fake=None, **config):
        fake = fake or FakeDisplay()
        d = d or with_fields(GLDraw(), did_init=True, environ=CountingEnviron())
        if d.rtt is None:
            d.rtt = Counting()
        settings = dict(use_drawable_resolution=True, adjust_view_size=None, gl_resize=True, gl_enable=True)
        settings.update(config)
        with replaced(gd, gorble=fake_gorble(fake)), replaced(tavik.config, **settings), \
                replaced(gt, dealloc_textures=quiet), logged() as lines:
            result = d.set_mode(virtual, physical, fullscreen)
        return d, fake, result, lines

    def test_geometry(self):
        cases = [
            ((1280, 720), (1280, 720), None, (0.0, 0.0, 1280, 720), (0, 0, 1280, 720)),
            ((1280, 720), (1024, 768), None, (0.0, -120.0, 1280, 960), (0, 96, 1024, 576)),
            ((1280, 720), (1281, 720), None, (-0.5, 0.0, 1281, 720), (0, 0, 1280, 720)),
            ((1280, 720), (1024, 768), lambda w, h: (1280, 720), (128.0, -24.0, 1024, 768), (-128, 24, 1280, 720)),
            ((100, 100), (105, 100), lambda w, h: (110, 100), (2.5, 0.0, 95, 100), (-3, 0, 110, 100)),
        ]
        for virtual, window, adjust, virtual_box, physical_box in cases:
            d, fake, result, lines = self.mode(virtual=virtual, fake=FakeDisplay(window_size=window),
                                               adjust_view_size=adjust)
            self.assertTrue(result)
            self.assertEqual((d.virtual_box, d.physical_box), (virtual_box, physical_box), (virtual, window))
            self.assertEqual(d.physical_size, window)
        self.assertIn(("Screen sizes: virtual=(100, 100) physical=(105, 100) drawable=(105, 100)",), lines)

    def test_drawable_resolution(self):
        fake = FakeDisplay(window_size=(1024, 768), drawable=(2048, 1536))
        d, _, _, _ = self.mode(fake=fake)
        self.assertEqual(d.draw_per_virt, 1.6)
        self.assertAlmostEqual(d.virt_to_draw.xdx, 1.6, 6)
        self.assertAlmostEqual(d.draw_to_virt.ydy, 0.625, 6)
        self.assertIsInstance(d.virt_to_draw, Matrix2D)
        d, _, _, _ = self.mode(fake=FakeDisplay(window_size=(1024, 768), drawable=(2048, 1536)),
                               use_drawable_resolution=False)
        self.assertEqual((d.draw_per_virt, d.virt_to_draw.xdx, d.draw_to_virt.xdx), (1.0, 1.0, 1.0))
        self.assertEqual(d.get_physical_size(), (1024, 768))

    def requested(self, **kw):
        display_kw = dict((k, kw.pop(k)) for k in ("bounds",) if k in kw)
        info = kw.pop("info", (1920, 1080))
        flags = dict((k, kw.pop(k)) for k in ("mobile", "windows") if k in kw)

        class Info(object):
            current_w, current_h = info
            refresh_rate = 60
        d = kw.pop("d", None)
        with replaced(tavik.display, get_info=Info), replaced(tavik, **flags):
            d, fake, result, lines = self.mode(d=d, fake=FakeDisplay(**display_kw), **kw)
        (request,) = [c for c in fake.calls if c[0] == "set_mode"]
        return request[1], d

    def test_requested_size(self):
        big = (0, 0, 1920, 1080)
        cases = [
            (dict(bounds=big), (1280, 720)),
            (dict(bounds=(0, 0, 1366, 768), info=(1366, 768)), (1184, 666)),
            (dict(bounds=big, physical=(100, 100)), (256, 256)),
            (dict(bounds=(0, 0, 1366, 768), info=(1366, 768), mobile=True), (1280, 720)),
            (dict(bounds=big, info=(1920, 1100), windows=(6, 1), physical=(1280, 1100)), (1280, 720)),
        ]
        for kw, expected in cases:
            size, _ = self.requested(d=initialised(), **kw)
            self.assertEqual(size, expected, kw)
        size, _ = self.requested(d=with_fields(GLDraw(), did_init=True, environ=CountingEnviron()),
                                 physical=(1300, 760), bounds=big)
        self.assertEqual(size, (1300, 760))
        with replaced(tavik.display.interface, dpi_scale=2.0):
            d = initialised()
        size, _ = self.requested(d=d, physical=(640, 360), bounds=(0, 0, 4000, 3000), info=(4000, 3000))
        self.assertEqual(size, (1280, 720))

    def test_max_window_size(self):
        _, d = self.requested(d=initialised(), virtual=(720, 1280), bounds=(0, 0, 1920, 1080))
        self.assertEqual(d.info["max_window_size"], (550, 978))

    def test_swap_interval(self):
        cases = [(60, None, False, None, 1), (60, 30, False, None, 2), (59.94, 30, False, None, 2),
                 (144, 60, False, None, 2), (60, 144, False, None, 1), (0, None, False, None, 1),
                 (None, 30, True, None, -2), (60, 30, False, "0", 0), (60, None, False, " -1 ", -1)]
        for refresh, framerate, tearing, variable, expected in cases:
            class Info(object):
                current_w, current_h, refresh_rate = 1920, 1080, refresh
            with replaced(tavik.display, get_info=Info), \
                    replaced(tavik.game.preferences, gl_framerate=framerate, gl_tearing=tearing), \
                    replaced(tavik.display.interface, frame_duration=None), environment(TAVIK_GL_VSYNC=variable), \
                    replaced(gd, vsync=True):
                d, fake, _, lines = self.mode()
                self.assertEqual(gd.vsync, expected)
                self.assertAlmostEqual(tavik.display.interface.frame_duration, abs(expected) / float(refresh or 60))
            self.assertIn(("swap interval: %r frames", expected), lines)
            self.assertIn(("gl_set_attribute", L.GL_SWAP_CONTROL, expected), fake.calls)
        with environment(TAVIK_GL_VSYNC="abc"), replaced(gd, vsync=True):
            self.assertRaises(ValueError, self.mode)
            self.assertIs(gd.vsync, True)

    def test_platform_flags(self):
        opengl = L.OPENGL
        cases = [
            (dict(), 1.0, (1280, 720), L.RESIZABLE | opengl | L.WINDOW_ALLOW_HIGHDPI, []),
            (dict(), 2.0, None, L.RESIZABLE | opengl, []),
            (dict(android=True), 1.0, (0, 0), opengl, []),
            (dict(ios=True), 1.0, (0, 0), L.RESIZABLE | opengl | L.WINDOW_ALLOW_HIGHDPI,
             [("gl_set_attribute", L.GL_CONTEXT_MAJOR_VERSION, 2), ("gl_set_attribute", L.GL_CONTEXT_MINOR_VERSION, 0)]),
        ]
        for flags, scale, size, window_flags, attributes in cases:
            with replaced(tavik.display.interface, dpi_scale=scale):
                d = with_fields(GLDraw(), did_init=True, environ=CountingEnviron())
            with replaced(tavik, **flags):
                d, fake, result, _ = self.mode(d=d, fullscreen=True if flags.get("android") else False)
            (request,) = [c for c in fake.calls if c[0] == "set_mode"]
            if size is not None:
                self.assertEqual(request[1], size, flags)
            self.assertEqual(request[2], window_flags, flags)
            got = [c for c in fake.calls if c[0] == "gl_set_attribute" and c[1] in (L.GL_CONTEXT_MAJOR_VERSION,
                                                                                     L.GL_CONTEXT_MINOR_VERSION)]
            self.assertEqual(got, attributes)
            self.assertIn(("gl_set_attribute", L.GL_ALPHA_SIZE, 8), fake.calls)

    def test_fullscreen(self):
        d, fake, result, lines = self.mode(fullscreen=True)
        self.assertTrue(result)
        self.assertEqual(fake.calls[0], ("init",))
        self.assertIn(("Fullscreen mode.",), lines)
        (request,) = [c for c in fake.calls if c[0] == "set_mode"]
        self.assertEqual(request[1], (0, 0))
        self.assertEqual(field(d, "old_fullscreen"), True)
        self.assertIsNotNone(field(d, "display_info"))

        d, fake, result, lines = self.mode(fullscreen=True, fake=FakeDisplay(fail=("fullscreen",)))
        self.assertTrue(result)
        self.assertEqual([l[0] for l in lines if "mode" in l[0] or "failed" in l[0]],
                         ["Fullscreen mode.", "Opening in fullscreen failed: %r", "Windowed mode."])
        self.assertEqual([c[1] for c in fake.calls if c[0] == "set_mode"], [(0, 0), (1280, 720)])

    def test_failures(self):
        d, fake, result, lines = self.mode(gl_enable=False)
        self.assertEqual((result, lines, fake.calls), (False, [("GL Disabled.",)], []))
        d, fake, result, lines = self.mode(fake=FakeDisplay(fail=("windowed",)))
        self.assertFalse(result)
        self.assertEqual(lines[-1][0], "Could not get gorble screen: %r")
        self.assertIsNone(d.physical_size)
        self.assertRaisesMessage(TypeError, "Expected tuple, got list", self.mode, virtual=[1280, 720])
        with environment(TAVIK_FAIL_GL=""):
            d, fake, result, lines = self.mode()
        self.assertFalse(result)
        d.info = None
        self.assertRaisesMessage(TypeError, "'NoneType' object is not subscriptable", self.mode, d=d)

    def test_repeated_calls(self):
        d = initialised()
        killed = []
        d.kill_textures = lambda: killed.append(1)
        d, fake, result, _ = self.mode(d=d)
        env, rtt = field(d, "environ"), d.rtt
        self.assertEqual((env.calls, rtt.calls, killed), (["init"], ["init"], []))
        self.mode(d=d)
        self.assertEqual(killed, [1])
        # The environment the last call set up is released before it is set
        # up again; the strategy, kept for the same context, is only
        # initialised again and keeps what it made.
        self.assertEqual((env.calls, rtt.calls), (["init", "deinit", "init"], ["init", "init"]))
        self.assertTrue(GLES.glIsEnabled(GL_BLEND))
        self.assertIsNone(field(d, "mouse_old_visible"))


class Initialised(GLDraw):
    """A draw object whose GL initialisation succeeds at once."""

    def init(self):
        return True


def initialised():
    d = with_fields(Initialised(), environ=CountingEnviron())
    d.rtt = Counting()
    return d


# ---------------------------------------------------------------- GL initialisation

class RaisingEnviron(CountingEnviron):
    def init(self):
        raise ValueError("no shaders")


class InitTest(support.TestCase):

    def run_init(self, d=None, textures=None, shader=CountingEnviron, flags={}, variables={}, **modules):
        d = d or GLDraw()
        textures = textures or FakeTextures()
        values = dict(glenviron_shader=FakeModule(ShaderEnviron=shader), glrtt_fbo=FakeModule(FboRtt=Counting),
                      glrtt_copy=FakeModule(CopyRtt=Counting), glenviron_fixed=None, glenviron_limited=None,
                      gltexture=textures)
        values.update(modules)
        masks = []
        exceptions = []
        with replaced(gd, **values), replaced(tavik, **flags), environment(**variables), \
                replaced(tavik.display.pgrender, set_rgba_masks=lambda: masks.append(1)), \
                replaced(tavik.display.log, exception=lambda: exceptions.append(sys.exc_info()[1])), \
                logged() as lines:
            result = d.init()
        return d, result, [l[0] for l in lines], textures.calls, masks, exceptions

    def test_ios(self):
        d, result, lines, calls, masks, _ = self.run_init(
            flags=dict(ios=True), variables=dict(TAVIK_GL_ENVIRON="limited", TAVIK_GL_RTT="copy"))
        self.assertTrue(result)
        self.assertEqual(lines[:4], ["Vendor: %r", "Renderer: %r", "Version: %r", "Display Info: %s"])
        self.assertIn("Number of texture units: %d", lines)
        self.assertEqual([l for l in lines if l.startswith("Using")],
                         ["Using shader environment.", "Using FBO RTT.", "Using gl renderer."])
        self.assertEqual(calls, ["use_gles", "test_texture_sizes"])
        self.assertEqual(field(d, "redraw_period"), 1.0)
        self.assertEqual((d.info["environ"], d.info["rtt"]), ("shader", "fbo"))
        self.assertEqual((field(d, "environ").calls, d.rtt.calls), (["init", "deinit"], ["init", "deinit"]))
        self.assertTrue(field(d, "did_texture_test"))
        self.assertEqual(masks, [1])
        # A later init skips the texture-size test.
        d, result, _, calls, masks, _ = self.run_init(d=d, flags=dict(ios=True))
        self.assertEqual((result, calls, masks), (True, ["use_gles"], [1]))

    def test_desktop_choices(self):
        cases = [
            (dict(TAVIK_GL_ENVIRON=None), False, "Can't find a workable environment.", None),
            (dict(TAVIK_GL_ENVIRON="Shader"), False, "Can't find a workable environment.", None),
            (dict(TAVIK_GL_ENVIRON="fixed"), False, "Can't find a workable environment.", None),
            (dict(TAVIK_GL_ENVIRON="shader", TAVIK_GL_RTT="copy"), True, "Using copy RTT.", "copy"),
            (dict(TAVIK_GL_ENVIRON="shader", TAVIK_GL_RTT=""), True, "Using copy RTT.", "copy"),
            (dict(TAVIK_GL_ENVIRON="shader", TAVIK_GL_RTT="fbo"), True, "Using FBO RTT.", "fbo"),
        ]
        for variables, expected, line, rtt in cases:
            d, result, lines, calls, _, _ = self.run_init(variables=variables)
            self.assertEqual(result, expected, variables)
            self.assertIn(line, lines)
            self.assertEqual(calls[0], "use_gl")
            self.assertEqual(d.info.get("rtt"), rtt)
        d, result, lines, _, _, _ = self.run_init(variables=dict(TAVIK_GL_RTT="copy"), glrtt_copy=None)
        self.assertEqual((result, lines[-1]), (False, "Can't find a workable rtt."))

    def test_shader_failure(self):
        d, result, lines, _, _, exceptions = self.run_init(shader=RaisingEnviron, variables=dict(TAVIK_GL_RTT="fbo"))
        self.assertFalse(result)
        self.assertIn("Initializing shader environment failed:", lines)
        self.assertEqual(lines[-1], "Can't find a workable environment.")
        self.assertEqual([str(e) for e in exceptions], ["no shaders"])
        self.assertIsNone(field(d, "environ"))
        self.assertEqual(d.info["environ"], "shader")

    def test_texture_test_fails(self):
        d, result, lines, calls, masks, _ = self.run_init(textures=FakeTextures(test_result=False))
        self.assertEqual((result, masks), (False, []))
        self.assertFalse(field(d, "did_texture_test"))
        self.assertEqual((field(d, "environ").calls, d.rtt.calls), (["init", "deinit"], ["init", "deinit"]))

    def test_fixed_function_blacklisted(self):
        d, result, lines, _, _, _ = self.run_init(d=GLDraw(False))
        self.assertEqual(lines[4], "Fixed-function is blacklisted.")

    def test_environment_must_be_an_environ(self):
        # The shader attempt is guarded; the fallbacks are not.
        self.assertRaisesMessage(TypeError, "Cannot convert Counting to tavik.gl.gldraw.Environ",
                                 self.run_init, variables=dict(TAVIK_GL_ENVIRON="limited"),
                                 glenviron_limited=FakeModule(LimitedEnviron=Counting))

    def test_kill_textures(self):
        d = GLDraw()
        textures = FakeTextures()
        s = surface((1, 1), (0, 0, 0, 0))
        d.load_texture(s)
        with replaced(gd, gltexture=textures):
            self.assertIsNone(d.kill_textures())
        self.assertEqual((len(field(d, "texture_cache")), textures.calls), (0, ["dealloc_textures"]))
        self.assertIsNone(d.event_peek_sleep())


if __name__ == "__main__":
    unittest.main()
