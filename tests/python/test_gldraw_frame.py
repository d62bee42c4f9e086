"""tavik.gl.gldraw: frames drawn and presented on a real window, pointer
translation, the cursor and screenshots.
"""

import unittest

from gorble_sdl2.surface import Surface
import tavik
import tavik.config
import tavik.display
import tavik.display.pgrender
import tavik.display.render as R
import tavik.display.video
import tavik.game
from tavik.display.matrix import Matrix2D
import tavik.gl.gldraw as gd
import tavik.gl.gltexture as gt
from tavik.gl.gldraw import GLDraw

from _gldrawtest import Recorder
import glstate
import support
from gldraw_support import (BLACK, BLUE, FakeDisplay, FakeModule, FakeMouse, GLES, GREEN, RED, Scene, WHITE,
                            fake_gorble, field, fields, filled, group, logged, replaced, state_of, surface,
                            with_fields)


class Spy(object):
    """A module whose named functions are recorded as they are called."""

    def __init__(self, module, *names):
        self.module = module
        self.names = names
        self.calls = []

    def __getattr__(self, name):
        value = getattr(self.module, name)
        if name not in self.names:
            return value

        def call(*args):
            self.calls.append(name)
            return value(*args)
        return call


# ---------------------------------------------------------------- pointer and cursor

class PointerTest(support.TestCase):

    def setUp(self):
        self.d = with_fields(GLDraw(), virtual_size=(1280, 720))
        self.d.physical_size = (1024, 768)
        self.d.virtual_box = (0.0, -120.0, 1280, 960)
        self.mouse = FakeMouse((1024, 768))

    def test_translate(self):
        cases = [((1024, 768), (1280, 720)), ((10, 50), (12, 0)), ((512, 384), (640, 360)), ((0, 96), (0, 0))]
        for point, expected in cases:
            self.assertEqual(self.d.translate_point(*point), expected, point)
        self.assertEqual(self.d.untranslate_point(0, 0), (0, 96))
        self.assertEqual(self.d.untranslate_point(x=-100, y=0), (-80, 96))
        self.assertRaisesMessage(TypeError, "'NoneType' object is not iterable", GLDraw().translate_point, 1, 2)

    def test_mouse(self):
        with replaced(gd, gorble=fake_gorble(mouse=self.mouse)):
            self.assertEqual(self.d.get_mouse_pos(), (1280, 720))
            self.assertIsNone(self.d.set_mouse_pos(-100, 0))
            event = FakeModule(pos=(512, 384))
            self.assertEqual(self.d.mouse_event(event), (640, 360))
            self.assertEqual(self.d.mouse_event(FakeModule()), (1280, 720))
            self.assertRaises(ValueError, self.d.mouse_event, FakeModule(pos=(1, 2, 3)))
        self.assertIn(("set_pos", [-80, 96]), self.mouse.calls)
        self.assertEqual(len([c for c in self.mouse.calls if c[0] == "get_pos"]), 4)
        self.assertIsNone(self.d.update_mouse())

    def test_cursor(self):
        infos = [(True, 8, 8, None), (1, 8, 8, None), (None, 0, 0, None)]
        recorder = Recorder()
        d = with_fields(GLDraw(), environ=recorder)
        d.physical_size = (100, 80)
        d.physical_box = (0, 5, 100, 70)
        d.drawable_size = (200, 160)
        self.mouse.pos = (30, 40)
        grid = gt.texture_grid_from_surface(surface((4, 4), (255, 0, 0, 255)), False)
        interface = FakeModule(get_mouse_info=lambda: infos.pop(0))
        with replaced(gd, gorble=fake_gorble(mouse=self.mouse)), replaced(tavik.game, interface=interface):
            for _ in range(3):
                d.draw_mouse()
            self.assertEqual([c for c in self.mouse.calls if c[0] == "set_visible"],
                             [("set_visible", True), ("set_visible", None)])
            self.assertEqual(recorder.calls, [])
            self.assertEqual(field(d, "mouse_info"), (0, 0, None))
            infos.append((None, 8, 8, grid))
            d.draw_mouse()
        calls = recorder.calls
        self.assertEqual(calls[0], ("viewport", 0, 0, 200, 160))
        self.assertEqual(calls[1], ("ortho", 0.0, 100.0, 80.0, 0.0, -1.0, 1.0))
        self.assertIn(("set_clip", (0, -5, 100, 80)), [c[:2] for c in calls])
        vertices = [c[1] for c in calls if c[0] == "set_vertex"][0]
        self.assertEqual(vertices[:2], (22.0, 32.0))
        self.assertEqual(field(d, "mouse_info"), (8, 8, grid))


class ClipBoxTest(Scene):

    def test_a_clip_box_of_no_area_keeps_nothing(self):
        # The clip's edges run through pixel centres (the window has the
        # virtual screen's size), where the shaders' margin around a box
        # would keep a column or row; a box one pixel across still draws.
        w, h = self.size
        empty = self.d.screenshot(group(w, h), False)
        for size, shows in [((0, 30), False), ((30, 0), False), ((0, 0), False), ((1, 30), True), ((30, 1), True)]:
            clip = group(size[0], size[1], (surface((40, 40), WHITE), 0, 0), xclipping=True, yclipping=True)
            shot = self.d.screenshot(group(w, h, (clip, 10.5, 20.5)), False)
            differing = [(x, y) for x in range(60) for y in range(70) if shot.get_at((x, y)) != empty.get_at((x, y))]
            self.assertEqual(bool(differing), shows, (size, differing[:4]))


class SceneTest(Scene):

    def test_scene(self):
        quarter = Matrix2D(0, -1, 1, 0)  # a quarter turn: (x, y) lands at (-y, x)
        half_alpha = group(20, 20, (surface((20, 20), GREEN), 0, 0), alpha=0.5)
        scaled = group(10, 10, (surface((10, 10), BLUE), 0, 0), forward=Matrix2D(0.5, 0, 0, 0.5),
                       reverse=Matrix2D(2, 0, 0, 2))
        dissolve = group(20, 20, (filled(20, 20, RED), 0, 0), (filled(20, 20, BLUE), 0, 0),
                         operation=R.DISSOLVE, operation_complete=0.25)
        flatten = group(20, 20, (filled(20, 20, (255, 255, 0, 255)), 0, 0), operation=R.FLATTEN)
        clipped = group(10, 20, (surface((20, 20), WHITE), 0, 0), xclipping=True)
        turned = group(20, 10, (surface((20, 10), GREEN), 0, 0), forward=quarter, reverse=quarter)
        image_dissolve = group(20, 20, (filled(20, 20, WHITE), 0, 0), (filled(20, 20, RED), 0, 0),
                               (filled(20, 20, BLUE), 0, 0), operation=R.IMAGEDISSOLVE,
                               operation_complete=1.0, operation_parameter=8)
        checker = surface((16, 16), RED)
        checker.subsurface((8, 0, 8, 16)).fill(BLUE)
        pixellate = group(16, 16, (group(16, 16, (checker, 0, 0)), 0, 0), operation=R.PIXELLATE,
                          operation_parameter=4)
        root = group(self.size[0], self.size[1],
                     (surface((20, 20), RED), 10, 10), (half_alpha, 50, 10), (scaled, 100, 10),
                     (dissolve, 150, 10), (flatten, 200, 10), (clipped, 250, 10), (group(1, 1), 0, 0),
                     (turned, 340, 10), (image_dissolve, 10, 100), (pixellate, 50, 100))
        root.blit(turned, (340, 10))
        shot = self.d.screenshot(root, False)
        self.assertEqual(shot.get_size(), self.size)
        cases = [((5, 5), BLACK), ((10, 10), RED), ((29, 29), RED), ((30, 30), BLACK),
                 ((60, 20), (0, 128, 0, 255)), ((100, 10), BLUE), ((119, 29), BLUE), ((121, 15), BLACK),
                 ((160, 20), (191, 0, 64, 255)), ((210, 20), (255, 255, 0, 255)),
                 ((255, 15), WHITE), ((259, 15), WHITE), ((261, 15), BLACK),
                 ((335, 15), GREEN), ((331, 29), GREEN), ((341, 15), BLACK), ((335, 31), BLACK),
                 ((15, 110), BLUE), ((52, 105), RED), ((62, 105), BLUE)]
        for xy, expected in cases:
            self.assertPixel(shot, xy, expected)

    def test_subpixel_placement(self):
        # Two white columns, then two black: 0.4 pixel to the right, pixel
        # 12 samples between a white and a black texel.
        pattern = surface((4, 4), WHITE)
        pattern.subsurface((2, 0, 2, 4)).fill(BLACK)
        for x, expected in [(10.4, (102, 102, 102, 255)), (10, BLACK)]:
            shot = self.d.screenshot(group(self.size[0], self.size[1], (pattern, x, 10)), False)
            self.assertPixel(shot, (12, 11), expected)

    def test_read_backs_and_uploads_under_foreign_pixel_store(self):
        # Script GL code on the same context may leave any pixel-store state
        # or pixel buffer bound.
        for buffers in (False, True):
            with glstate.foreign_pixel_store(buffers=buffers):
                # A fresh surface is uploaded under the foreign unpack state.
                shot = self.d.screenshot(group(self.size[0], self.size[1], (surface((10, 10), RED), 0, 0),
                                               (surface((10, 10), BLUE), 390, 290)), False)
                r = group(20, 10, (surface((10, 10), GREEN), 0, 0))
                opaque = [self.d.is_pixel_opaque(r, x, 5) for x in (5, 15)]
            self.assertEqual(shot.get_size(), self.size)
            for xy, expected in [((0, 0), RED), ((9, 9), RED), ((10, 10), BLACK), ((395, 295), BLUE),
                                 ((389, 289), BLACK)]:
                self.assertPixel(shot, xy, expected)
            self.assertEqual(opaque, [255, 0], buffers)

    def test_frames_ignore_gl_state_script_code_leaves(self):
        # A half-alpha blue blit, drawn directly and through a texture, is
        # drawn as on a clean context; a red frame comes first, so a frame
        # that draws nothing shows it.
        half_blue = (0, 0, 255, 128)
        points = [(15, 15), (55, 15), (5, 5), (395, 295)]
        expected = [(0, 0, 128, 255), (0, 0, 128, 255), BLACK, BLACK]

        def frame():
            grid = self.d.render_to_texture(group(20, 20, (surface((20, 20), half_blue), 0, 0)), True)
            root = group(self.size[0], self.size[1], (surface((20, 20), half_blue), 10, 10), (grid, 50, 10))
            shot = self.d.screenshot(root, False)
            opaque = self.d.is_pixel_opaque(group(4, 4, (surface((2, 4), RED), 0, 0)), 1, 1)
            return [tuple(shot.get_at(p)) for p in points], opaque

        clean, clean_opaque = frame()
        for point, actual, wanted in zip(points, clean, expected):
            self.assertTrue(all(abs(a - e) <= 2 for a, e in zip(actual, wanted)), (point, actual))
        self.assertEqual(clean_opaque, 255)
        glstate.check_frames_ignore_left_over_state(
            self, frame, points, clean, lambda: self.d.screenshot(filled(self.size[0], self.size[1], RED), False))

    def test_passes_leave_no_vertex_array_enabled(self):
        # After each kind of pass (and the cursor drawn alone) no array is
        # left on the renderer's client memory: script code's own draw,
        # with its own program and attribute 0 alone, is not refused and
        # draws; the renderer's next frame sets its own arrays again.
        import tavik.gl2.uguu as u
        u.load()
        program = u.glCreateProgram()
        for kind, text in [(u.GL_VERTEX_SHADER, "attribute vec4 aPosition; void main() { gl_Position = aPosition; }"),
                           (u.GL_FRAGMENT_SHADER, "void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }")]:
            shader = u.glCreateShader(kind)
            u.glShaderSource(shader, 1, u.BytesListBuffer([text]), None)
            u.glCompileShader(shader)
            u.glAttachShader(program, shader)
        u.glBindAttribLocation(program, 0, "aPosition")
        u.glLinkProgram(program)

        def enabled():
            value = u.IntBuffer([0])
            found = []
            for i in range(16):
                u.glGetVertexAttribiv(i, u.GL_VERTEX_ATTRIB_ARRAY_ENABLED, value)
                if value[0]:
                    found.append(i)
            return found

        def script_draw():
            # What else it draws with it sets, as script code must.
            u.glViewport(0, 0, self.size[0], self.size[1])
            u.glDisable(u.GL_SCISSOR_TEST)
            u.glUseProgram(program)
            square = u.FloatBuffer([-1, -1, 1, -1, 1, 1, -1, 1])
            u.glVertexAttribPointer(0, 2, u.GL_FLOAT, 0, 0, square)
            u.glEnableVertexAttribArray(0)
            u.glDrawArrays(u.GL_TRIANGLE_FAN, 0, 4)
            u.glDisableVertexAttribArray(0)
            u.glUseProgram(0)
            return glstate.window_pixel(200, 150, self.size[1])

        cursor = self.d.load_texture(surface((4, 4), BLUE))
        self.d.ready_one_texture()
        interface = FakeModule(get_mouse_info=lambda: (True, 0, 0, cursor))
        root = group(self.size[0], self.size[1], (surface((20, 20), RED), 10, 10))
        passes = [("screenshot", lambda: self.d.screenshot(root, False)),
                  ("frame", lambda: self.d.draw_screen(root, False, flip=False)),
                  ("render to texture", lambda: self.d.render_to_texture(filled(20, 20, RED), True)),
                  ("pixel test", lambda: self.d.is_pixel_opaque(filled(20, 20, RED), 5, 5)),
                  ("cursor", self.d.draw_mouse)]
        with replaced(gd, gorble=fake_gorble(mouse=FakeMouse((50, 50)))), replaced(tavik.game, interface=interface):
            for name, run in passes:
                run()
                self.assertEqual(script_draw(), (0, 255, 0, 255), name)
                self.assertEqual(enabled(), [], name)
                shot = self.d.screenshot(root, False)
                for xy, expected in [((15, 15), RED), ((35, 35), BLACK), ((200, 150), BLACK)]:
                    self.assertPixel(shot, xy, expected)
        u.glDeleteProgram(program)

    def test_texture_size_test_under_foreign_pixel_store(self):
        with glstate.foreign_pixel_store(buffers=True), logged() as lines:
            gt.test_texture_sizes(field(self.d, "environ"), self.d)
        self.assertIn(("- 64px textures work.",), lines)
        self.assertNotIn("Pixel has wrong color", " ".join(str(l) for l in lines))

    def test_repeated_set_mode_leaks_nothing(self):
        def live():
            return (sum(GLES.glIsProgram(n) for n in range(1, 400)),
                    sum(GLES.glIsFramebuffer(n) for n in range(1, 400)))
        self.d.set_mode(self.size, self.physical, False)
        before = live()
        for _ in range(3):
            self.assertTrue(self.d.set_mode(self.size, self.physical, False))
        self.assertEqual(live(), before)

    def test_screenshot_takes_padded_rows_and_refuses_other_formats(self):
        # Rows wider than the picture are filled at their own pitch.
        root = group(self.size[0], self.size[1], (surface((self.size[0], 10), BLUE), 0, 0))
        padded = lambda size, alpha: surface((size[0] + 3, size[1]), BLACK).subsurface((0, 0) + tuple(size))
        with replaced(tavik.display.pgrender, surface_unscaled=padded):
            shot = self.d.screenshot(root, False)
        self.assertEqual(shot.get_size(), self.size)
        for xy, expected in [((5, 5), BLUE), ((self.size[0] - 1, 9), BLUE), ((5, 15), BLACK)]:
            self.assertPixel(shot, xy, expected)
        narrow = lambda size, alpha: Surface(size, 0, 24, (0xFF0000, 0xFF00, 0xFF, 0))
        with replaced(tavik.display.pgrender, surface_unscaled=narrow):
            self.assertRaisesMessage(ValueError, "surface_unscaled gave a surface of 3 bytes a pixel, not 4",
                                     self.d.screenshot, None, False)
        with replaced(tavik.display.pgrender, surface_unscaled=lambda size, alpha: None):
            self.assertRaisesMessage(TypeError, "Cannot convert NoneType to gorble_sdl2.surface.Surface",
                                     self.d.screenshot, None, False)

    def test_frame(self):
        clock = support.FakeClock()
        fake = fake_gorble(display=FakeDisplay())
        mice = []

        class Counted(GLDraw):
            def draw_mouse(self):
                mice.append(1)
        d = with_fields(Counted(), **dict(zip(fields, state_of(self.d))))
        d.rtt = self.d.rtt
        textures = Spy(gt, "cleanup")
        root = group(self.size[0], self.size[1], (surface((10, 10), RED), 0, 0))
        with replaced(gd, time=clock, gorble=fake, gltexture=textures, frame_times=[], vsync=True):
            d.draw_screen(root, False, flip=False)
            self.assertEqual((mice, gd.frame_times, textures.calls, fake.display.calls), ([], [], ["cleanup"], []))
            for n in range(1, 13):
                d.draw_screen(root, False)
                self.assertEqual(len(gd.frame_times), min(n, 10))
            self.assertEqual(len(mice), 12)
            self.assertEqual(clock.slept, [1 / 120.0] * 2)
            gd.vsync = 0
            d.draw_screen(root, True)
            self.assertEqual(len(gd.frame_times), 10)
            with replaced(tavik.display.video, fullscreen=True):
                d.draw_screen(root, True)
            self.assertEqual(len(mice), 13)
            self.assertEqual(field(d, "default_clip"), (0, 0, self.size[0], self.size[1]))

    def test_movie_frame_replaces_the_tree(self):
        marks, asked = [], []
        movie = group(self.size[0], self.size[1], (surface((10, 10), BLUE), 0, 0))
        root = group(self.size[0], self.size[1], (surface((10, 10), RED), 0, 0))

        def render_movie(name, width, height):
            asked.append((name, width, height))
            return movie
        with replaced(tavik, plog=lambda *args: marks.append(args)), \
                replaced(tavik.display.video, fullscreen=True, render_movie=render_movie):
            shot = self.d.screenshot(root, False)
            self.assertEqual((asked, marks), ([("movie",) + self.size], [(1, "start draw_screen")]))
            self.assertPixel(shot, (5, 5), BLUE)
            with replaced(gd, vsync=True, frame_times=[0.0] * 10):
                self.d.draw_screen(root, False)
            self.assertEqual(marks[1:], [(1, "start draw_screen"), (1, "flip")])


class ThreadTest(Scene):

    def test_calls_from_another_thread_are_refused(self):
        r = filled(20, 20, RED)
        calls = [lambda: self.d.screenshot(None, False), lambda: self.d.render_to_texture(r, True),
                 lambda: self.d.is_pixel_opaque(r, 1, 1), lambda: self.d.draw_screen(r, False, False),
                 lambda: self.d.get_half(r)]
        self.assertEqual(glstate.refusals_on_another_thread(calls), ["the renderer's GL context is not current on this thread"] * len(calls))
        # The GL thread goes on as before.
        self.assertPixel(self.d.screenshot(r, False), (5, 5), RED)


class LetterboxTest(Scene):
    """A 200 by 100 virtual screen in a 400 by 300 window: drawn at twice
    the virtual size, with bands above and below."""

    size = (200, 100)
    physical = (400, 300)

    def test_screenshot_cuts_the_game_area(self):
        # The window is fitted to the virtual screen's shape, then raised to 256 high.
        self.assertEqual(self.d.physical_box, (0, 28, 400, 200))
        self.assertEqual(self.d.draw_per_virt, 2.0)
        root = group(200, 100, (surface((10, 10), RED), 0, 0), (surface((10, 10), BLUE), 190, 90))
        shot = self.d.screenshot(root, False)
        self.assertEqual(shot.get_size(), (400, 200))
        for xy, expected in [((0, 0), RED), ((19, 19), RED), ((20, 20), BLACK), ((399, 199), BLUE),
                             ((380, 180), BLUE), ((379, 179), BLACK)]:
            self.assertPixel(shot, xy, expected)


class UnevenLetterboxTest(Scene):
    """A 300 by 225 virtual screen in a window raised to 256 high: 31 rows
    of bands, one more above the game than below it."""

    size = (300, 225)
    physical = (300, 225)

    def test_screenshot_holds_exactly_the_game_area(self):
        self.assertEqual(self.d.physical_box, (0, 15, 300, 225))
        root = group(300, 225, (surface((300, 1), WHITE), 0, 0), (surface((300, 1), RED), 0, 224),
                     (surface((1, 225), BLUE), 0, 0), (surface((1, 225), GREEN), 299, 0))
        with replaced(tavik.config, gl_clear_color="#808080"):
            shot = self.d.screenshot(root, False)
            again = self.d.screenshot(None, False)
        self.assertEqual(shot.get_size(), (300, 225))
        for image in (shot, again):
            for xy, expected in [((150, 0), WHITE), ((150, 1), (128, 128, 128, 255)), ((150, 223), (128, 128, 128, 255)),
                                 ((150, 224), RED), ((0, 100), BLUE), ((299, 100), GREEN)]:
                self.assertPixel(image, xy, expected)


if __name__ == "__main__":
    unittest.main()
