"""tavik.gl2.gl2draw's frames: a frame cleared and drawn, screenshots (also
under pixel-store state and GL state script code leaves), presenting with
the pause after a swap that did not wait, and the pointer and cursor."""

import unittest

import support
import glstate
import gl2support as S
import tavik
import tavik.config
import tavik.display
import tavik.display.pgrender
import tavik.game
import gorble_sdl2.display
import gorble_sdl2.mouse
import tavik.gl2.gl2draw as gl2draw
from tavik.gl2.gl2draw import GL2Draw
from tavik.display.render import Render


def setUpModule():
    S.draw_object()


class Frames(support.TestCase):

    def setUp(self):
        self.d = S.draw_object()

    def test_a_frame_is_cleared_and_drawn(self):
        r = Render(320, 240)
        r.blit(S.surface((40, 30), (0, 255, 0, 255)), (10, 20))
        with S.replaced(tavik.config, gl_clear_color="#f00"):
            S.frame(r)
        # The window is 320x256: 8 rows of letterbox above and below.
        self.assertEqual(S.pixel(0, 0), (255, 0, 0, 255))
        self.assertEqual(S.pixel(15, 256 - 8 - 25), (0, 255, 0, 255))
        self.assertEqual(S.pixel(100, 100), (255, 0, 0, 255))
        marks = S.Calls()
        with S.replaced(tavik, plog=marks):
            self.assertIsNone(self.d.draw_screen(None, False))
        self.assertEqual(marks.calls, [(1, "start draw_screen")])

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


class Presenting(support.TestCase):

    def set_mouse_info(self, d, info):
        visible, x, y, texture = True, info[0], info[1], info[2]

        class Interface(object):
            def get_mouse_info(self):
                return visible, x, y, texture
        with S.replaced(tavik.game, interface=Interface()), S.replaced(gorble_sdl2.mouse, set_visible=S.Calls()):
            d.draw_mouse()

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


class Mouse(support.TestCase):

    def setUp(self):
        self.d = S.Fixed("gl2", True)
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
