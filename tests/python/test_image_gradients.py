"""gorble_sdl2.image: SVG gradients as the vector reader paints them, with
what a load mends of them: a gradient of one stop, and numbers that
overflow a float."""

import StringIO
import struct
import unittest

import _imagetest
import gorble_sdl2.image as image

from pixels import rows
from test_image import ImageTest


def painted(defs, paint='fill="url(#g)"', side=16):
    """A square picture painted all over with `paint`, made of `defs`."""
    return ('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="%d" '
            'height="%d"><defs>%s</defs><rect x="0" y="0" width="%d" height="%d" %s/></svg>'
            % (side, side, defs, side, side, paint))


def pixels_of(surface):
    """The (r, g, b, a) of every pixel of a 32-bit picture."""
    data = rows(surface)
    shifts = surface.get_shifts()
    return tuple(tuple((struct.unpack_from("<I", data, i)[0] >> shift) & 0xFF for shift in shifts)
                 for i in range(0, len(data), 4))


class GradientTest(ImageTest):

    def pictures(self, data, loads):
        """The distinct pictures of `loads` loads by name and as many from a
        StringIO, dirty memory of another byte left before each."""
        path = self.write("gradient.svg", data)
        found = set()
        for i in range(loads):
            for source in (path, StringIO.StringIO(data)):
                _imagetest.leave_garbage(37 * i + 1 + (source is path))
                found.add(pixels_of(image.load(source, "gradient.svg")))
        return found


class OneStopGradientTest(GradientTest):
    """A gradient of one stop paints that stop's colour.  The vector
    reader's table of 256 colours comes from a gradient of one stop as if
    it held 256; whatever lay past the stop would be painted, other at each
    load (memory left dirty between loads shows that here; the library has
    no instrumentation, so the sanitizers cannot see the read)."""

    RED = '<stop offset="0.3" stop-color="#ff0000"/>'
    GREEN = '<stop offset="0" stop-color="#40a020"/>'
    RUST = '<stop offset="0.5" stop-color="#c04010"/>'
    HALF_RED = '<stop offset="0.3" stop-color="#ff0000" stop-opacity="0.5"/>'
    # (what, picture of %s standing for the one stop, the stop, its colour
    # where the picture is opaque)
    CASES = [
        ("linear", painted('<linearGradient id="g" x1="0" x2="1">%s</linearGradient>'), RED, (255, 0, 0, 255)),
        ("radial", painted('<radialGradient id="g" cx="0.5" cy="0.5" r="0.5">%s</radialGradient>'),
         '<stop offset="0.6" stop-color="#2080c0"/>', (0x20, 0x80, 0xc0, 255)),
        ("its stops taken from another gradient",
         painted('<linearGradient id="b">%s</linearGradient><linearGradient id="g" xlink:href="#b" x1="0" x2="1"/>'),
         GREEN, (0x40, 0xa0, 0x20, 255)),
        # "<stop/>" names no stop: the gradient has one.
        ("a <stop/> before its stop", painted('<linearGradient id="g" x1="0" x2="1"><stop/>%s</linearGradient>'),
         RUST, (0xc0, 0x40, 0x10, 255)),
        # The reader gives a stop to the last gradient it read.
        ("its stop past its end", painted('<linearGradient id="g" x1="0" x2="1"></linearGradient>%s'), RUST,
         (0xc0, 0x40, 0x10, 255)),
        ("radial, its stop half opaque",
         painted('<radialGradient id="g">%s</radialGradient>'), HALF_RED, None),
        ("linear, on a shape half opaque",
         painted('<linearGradient id="g">%s</linearGradient>', 'fill="url(#g)" opacity="0.5"'), RED, None),
        ("a stroke",
         painted('<linearGradient id="g">%s</linearGradient>', 'fill="none" stroke="url(#g)" stroke-width="6"'),
         RED, None),
    ]

    def test_the_stops_colour(self):
        for what, picture, stop, colour in self.CASES:
            pictures = self.pictures(picture % stop, 10)
            self.assertEqual(len(pictures), 1, what)
            # As two equal stops paint it.
            found = pictures.pop()
            self.assertEqual(found, pixels_of(image.load(StringIO.StringIO(picture % (stop * 2)), "gradient.svg")),
                             what)
            if colour:
                self.assertEqual(set(found), {colour}, what)
            else:
                self.assertTrue(any(p[3] for p in found), what)

    def test_a_red_square(self):
        data = ('<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48"><defs>'
                '<linearGradient id="g" x1="0" x2="1"><stop offset="0.3" stop-color="#ff0000"/></linearGradient>'
                '</defs><rect x="0" y="0" width="48" height="48" fill="url(#g)"/></svg>')
        # Each picture by the colours in it.
        self.assertEqual([sorted(set(picture)) for picture in self.pictures(data, 30)], [[(255, 0, 0, 255)]])

    def test_two_stops_paint_between_them(self):
        picture = painted('<linearGradient id="g" x1="0%%" x2="100%%">%s</linearGradient>')
        data = picture % '<stop offset="0" stop-color="#ff0000"/><stop offset="1" stop-color="#0000ff"/>'
        pictures = self.pictures(data, 10)
        self.assertEqual(len(pictures), 1)
        # Red on the left, blue on the right, and between them both.
        row = pictures.pop()[:16]
        self.assertGreater(row[0][0], row[8][0])
        self.assertGreater(row[8][0], row[15][0])
        self.assertLess(row[0][2], row[8][2])
        self.assertLess(row[8][2], row[15][2])


RAMP = '<stop offset="0" stop-color="#ff0000"/><stop offset="1" stop-color="#0000ff"/>'
EMPTY_OR_RAMP = "no pixel painted, or each of the ramp's"


class OverflowingGradientTest(GradientTest):
    """Numbers of a gradient that are not numbers, or past a float's range,
    as the file gives them or once the vector reader has worked with them
    (0e400 is 0 times infinity to it): the reader would take them as an
    index into its table of colours, far outside it.  Each such picture
    loads, one picture at every load, painted in the gradient's colours."""

    BLUE = (0, 0, 255, 255)
    # (what, picture, the colour of every pixel, or None: every pixel one
    # of the ramp's, from red to blue; or EMPTY_OR_RAMP: either no pixel
    # painted, or each one of the ramp's)
    CASES = [
        ("a last stop at 0e400", painted('<linearGradient id="g"><stop offset="0" stop-color="#ff0000"/>'
                                         '<stop offset="0e400" stop-color="#0000ff"/></linearGradient>'), BLUE),
        ("a last stop at -0e999%", painted('<linearGradient id="g"><stop offset="0" stop-color="#ff0000"/>'
                                           '<stop offset="-0e999%" stop-color="#0000ff"/></linearGradient>'), BLUE),
        ("a last stop at 0e400 in its style",
         painted('<linearGradient id="g"><stop offset="0" stop-color="#ff0000"/>'
                 '<stop style="offset:0e400" stop-color="#0000ff"/></linearGradient>'), BLUE),
        ("one stop at 0e400", painted('<linearGradient id="g"><stop offset="0e400" stop-color="#0000ff"/>'
                                      '</linearGradient>'), BLUE),
        ("x1 0e400", painted('<linearGradient id="g" x1="0e400">%s</linearGradient>' % RAMP), None),
        ("x2 1e400", painted('<linearGradient id="g" x2="1e400">%s</linearGradient>' % RAMP), None),
        ("x1 -3e38 to x2 3e38, each a float",
         painted('<linearGradient id="g" x1="-3e38" x2="3e38">%s</linearGradient>' % RAMP), None),
        ("a radial r 0e400", painted('<radialGradient id="g" r="0e400">%s</radialGradient>' % RAMP), None),
        ("a radial cx 0e400", painted('<radialGradient id="g" cx="0e400">%s</radialGradient>' % RAMP), None),
        ("scale(0e400)",
         painted('<linearGradient id="g" gradientTransform="scale(0e400)">%s</linearGradient>' % RAMP), None),
        # The shape itself is past a float's range: whether it covers any
        # pixel is the library's float arithmetic on the machine (x86 and
        # ARM turn such a float into an integer differently): none, or
        # pixels painted from the ramp.
        ("scale(1e20) on a shape at scale(1e20)",
         painted('<linearGradient id="g" gradientTransform="scale(1e20)">%s</linearGradient>' % RAMP,
                 'fill="url(#g)" transform="scale(1e20)"'), EMPTY_OR_RAMP),
        ("x2 1e38 in user space, inside scale(10)",
         painted('<linearGradient id="g" gradientUnits="userSpaceOnUse" x2="1e38">%s</linearGradient>' % RAMP,
                 'fill="url(#g)" transform="scale(10)"'), None),
        ("a stroke's", painted('<radialGradient id="g" r="0e400">%s</radialGradient>' % RAMP,
                               'fill="#0000ff" stroke="url(#g)" stroke-width="6"'), None),
    ]

    def test_each_loads_in_the_gradients_colours(self):
        for what, picture, colour in self.CASES:
            pictures = self.pictures(picture, 2)
            self.assertEqual(len(pictures), 1, what)
            found = set(pictures.pop())
            if colour == EMPTY_OR_RAMP and found == {(0, 0, 0, 0)}:
                continue
            if colour and colour != EMPTY_OR_RAMP:
                self.assertEqual(found, {colour}, what)
            else:
                for r, g, b, a in found:
                    self.assertEqual((g, a), (0, 255), what)
                    self.assertTrue(250 <= r + b <= 260, (what, r, b))

    def test_shapes_after_the_gradients_change_nothing(self):
        # The reader works the picture's size into every gradient after its
        # last shape: shapes after the gradient's, painting none of its
        # pixels, give the same picture, in the ramp's colours.
        def picture(gradient, after):
            return ('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 1e-30 1e-30">'
                    '<defs>%s</defs><rect x="0" y="0" width="1e-30" height="1e-30" fill="url(#g)"/>%s</svg>'
                    % (gradient, after))
        user_space = ('<linearGradient id="g" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="1" y2="0" '
                      'gradientTransform="matrix(%s)">' + RAMP + '</linearGradient>')
        after = '<rect x="-1" y="-1" width="1e-30" height="1e-30" fill="#00ff00"/>' * 3
        for what, gradient in [
                ("matrix(1e30 0 0 1e30 0 0)", user_space % "1e30 0 0 1e30 0 0"),
                ("matrix(1e30 1e30 -1e30 1e30 0 0)", user_space % "1e30 1e30 -1e30 1e30 0 0"),
                ("a radial r 0e400", '<radialGradient id="g" r="0e400">%s</radialGradient>' % RAMP)]:
            alone = self.pictures(picture(gradient, ""), 1)
            self.assertEqual(len(alone), 1, what)
            self.assertEqual(self.pictures(picture(gradient, after), 1), alone, what)
            for r, g, b, a in alone.pop():
                self.assertEqual((g, a), (0, 255), what)
                self.assertTrue(250 <= r + b <= 260, (what, r, b))


if __name__ == "__main__":
    unittest.main()
