"""gorble_sdl2.image.load against hostile files: content the image library's
decoders would crash on, pictures past the size bound however their headers
hide it, work bounded however a file asks for more, icons with PNG entries,
and failures that leave nothing behind.

A crash or an out-of-memory ending is the failure these guard against, so
each file is loaded in a fresh process."""

import os
import struct
import textwrap
import unittest

import pixels
import support
from pixels import xcf as xcf_file, xpm
from hostile_images import (HostileTest, LARGEST_BYTES, LOADER, TOO_LARGE, TOO_MUCH, bitmap_entry, chunk,
    dashed_svg, gif, icon, ilbm, jpeg_frame, looping_gif, pcx, png, strip_tags, tiff, tiled_tiff,
    webp_lossless, xcf, xcf_far_layer, xcf_huge_colour_map)


class LibraryCrashTest(HostileTest):
    """The decoders of the image library write past their buffers on these."""

    def test_refused_before_the_library_reads_them(self):
        cases = [
            ("looping gif", looping_gif(), "error: GIF image data is damaged: its codes loop."),
            ("ilbm of 255 planes", ilbm(255),
             "error: ILBM images of more than 8 bit planes (other than 24) are not supported."),
        ]
        for name, data, expected in cases:
            self.assertEqual(self.load(data), expected, name)

    def test_a_vector_picture_past_the_bound_is_abandoned(self):
        # The vector rasteriser writes through a refused block; it is
        # abandoned where the budget would refuse it, and what it took is
        # freed: loads go on in the same process.
        small = '<svg xmlns="http://www.w3.org/2000/svg" width="5" height="4"><rect width="3" height="2"/></svg>'
        source = LOADER + "tell(StringIO.StringIO(%r))\ntell(StringIO.StringIO(%r))\n" % (dashed_svg(), small)
        status, out, err = support.run_source(source)
        self.assertEqual(status, 0, err[-3000:])
        refused, loaded = out.strip().splitlines()[-2:]
        # Whichever bound it reaches first, memory or processor time, the
        # decoder is abandoned the same way.
        past_memory = (refused.startswith("error: Image data of ") and
                       refused.endswith("is past the largest loaded (%d bytes)." % LARGEST_BYTES))
        past_time = refused == "error: SVG image drawing is past the longest allowed (10 seconds of processor time)."
        self.assertTrue(past_memory or past_time, refused)
        self.assertEqual(loaded, "loaded 5x4")

    def test_the_stream_is_closed_once_whatever_the_decoder_does(self):
        # Abandoned, decoded, or failed: the decoder never closes the
        # stream itself (it may be abandoned just after it would have), and
        # the load closes it once.
        small = '<svg xmlns="http://www.w3.org/2000/svg" width="5" height="4"><rect width="3" height="2"/></svg>'
        source = LOADER + textwrap.dedent("""
            class Counted(StringIO.StringIO):
                closes = 0

                def close(self):
                    Counted.closes += 1
                    StringIO.StringIO.close(self)

            for data, hint in ((%r, ""), (%r, ""), (%r, ""), (%r, "x.tga")):
                Counted.closes = 0
                tell(Counted(data), hint)
                print Counted.closes
            """) % (dashed_svg(), small, png(7, 5)[:40], "\0" * 20)
        status, out, err = support.run_source(source)
        self.assertEqual(status, 0, err[-3000:])
        lines = out.strip().splitlines()[-8:]
        self.assertTrue(lines[0].startswith("error: "), lines[0])
        self.assertEqual(lines[2], "loaded 5x4")
        self.assertTrue(lines[4].startswith("error: "), lines[4])
        self.assertTrue(lines[6].startswith("error: "), lines[6])
        self.assertEqual(lines[1::2], ["1"] * 4)

    def test_sound_files_of_those_formats_still_load(self):
        cases = [
            # Chains at the decoder's longest, then a clear code and more.
            ("gif", gif([(0, 4)] + [(c, 4) for c in range(10, 16)] + [(8, 5)] + [(1, 4)] * 4, 3, 40, 1)),
            ("ilbm", ilbm(2)),
        ]
        for name, data in cases:
            self.assertTrue(self.load(data).startswith("loaded "), name)


def colliding_keys(count, table):
    """`count` keys of three printable characters that the XPM reader's
    hash puts in one chain of a table of `table` entries."""
    printable = [c for c in range(35, 127) if chr(c) != "\\"]
    keys = [chr(a) + chr(b) + chr(c) for a in printable for b in printable for c in printable
            if ((a * 33 + b) * 33 + c) % table == 0]
    return keys[:count]


class XpmXcfTest(HostileTest):
    """The XPM and XCF readers allocate what their headers say at once and
    use it unchecked: past the bound, or past what the reader can walk
    safely, the file is refused before the reader sees it; within it, the
    reader draws it."""

    def test_xpm_headers_past_the_bound(self):
        grey = [("a", "#808080"), ("b", "None")]
        cases = [
            ("a width past the bound", xpm(40000, 1, grey, ["a" * 40000]), "error: " + TOO_LARGE % (40000, 1)),
            ("a number past an int", '/* XPM */\n"1 1 4294967297 1",\n"a c red",\n"a"\n',
             "error: XPM image header is damaged."),
            # A million colours of a thousand characters: a gigabyte of keys.
            ("keys past the bound", '/* XPM */\n"1 1 1000000 2000",\n', "error: Image data of "),
            ("more colours than any picture", '/* XPM */\n"1 1 20000000 4",\n',
             "error: XPM image of more colours than the most loaded (16777216)."),
            # The reader reads past a colour line shorter than its key.
            ("a colour line shorter than a key", xpm(1, 1, [("a", "red")], ["aaaa"], cpp=4).replace('"a c red"', '"a"'),
             "error: XPM image colour table is damaged."),
            # With one character a pixel, a pixel of no colour is looked
            # up through a null entry.
            ("a pixel of no colour", xpm(3, 2, grey, ["aba", "abz"]),
             "error: XPM image has pixels of no colour in its table."),
            # Every lookup walks a chain of 300 keys of one hash.
            ("keys in one chain", xpm(8192, 8192, [(k, "red") for k in colliding_keys(300, 512)], [], cpp=3),
             "error: XPM image colour lookups are past the most allowed."),
        ]
        for name, data, expected in cases:
            out = self.load(data)
            self.assertTrue(out.startswith(expected), (name, out))

    def test_xpm_files_within_the_bound_load(self):
        keys = colliding_keys(300, 512)
        cases = [
            ("a row of 30000", xpm(30000, 1, [("a", "red")], ["a" * 30000]), "loaded 30000x1"),
            ("keys in one chain, a small picture", xpm(64, 1, [(k, "red") for k in keys], [keys[299] * 64], cpp=3),
             "loaded 64x1"),
            ("the last pixel's colour known", xpm(3, 2, [("a", "#808080"), ("b", "None")], ["aba", "abb"]),
             "loaded 3x2"),
        ]
        for name, data, expected in cases:
            self.assertEqual(self.load(data), expected, name)

    def test_xcf_past_the_bound(self):
        px = "\x80" * 16
        layer = (2, 2, 4, 0, 0, [px])
        cases = [
            ("a colour map past the bound", xcf_huge_colour_map(), "error: Image data of "),
            ("a canvas past the bound", xcf_file(40000, 2, [layer]), "error: " + TOO_LARGE % (40000, 2)),
            # A tile without compression is read as long as its pixels.
            ("a tile shorter than its pixels",
             xcf_file(2, 2, [(2, 2, 4, 0, 0, ["\x80", px])]),
             "error: XCF image tile is shorter than its pixels."),
            # Indexed pixels are looked up in the colour map it lacks.
            ("indexed without a colour map", xcf_file(2, 2, [(2, 2, 1, 0, 0, ["\0" * 4])], image_type=2),
             "error: XCF image is indexed and has no colour map."),
            # Each layer is copied onto the whole canvas: 1100 of them.
            ("layers past the work bound", many_layers(4096, 1100),
             "error: XCF image of more layers, channels and tiles than the most loaded."),
        ]
        for name, data, expected in cases:
            out = self.load(data)
            self.assertTrue(out.startswith(expected), (name, out))

    def test_xcf_files_within_the_bound_load(self):
        cases = [
            ("a layer far past the end, then a real one", xcf_far_layer(), "loaded 2x2"),
            ("the same layer many times", many_layers(256, 1100), "loaded 256x256"),
            ("indexed, a colour map of one colour",
             xcf_file(2, 2, [(2, 2, 1, 0, 0, ["\0\x05\xff\0"])], image_type=2, colour_map=[(1, 2, 3)]),
             "loaded 2x2"),
            # The reader frees its colour map only when the map has colours:
            # the load frees the empty one's block (the sanitizers' leak
            # check runs at the child's exit).
            ("a colour map of no colours", xcf_file(2, 2, [(2, 2, 4, 0, 0, ["\x80" * 16])], colour_map=[]),
             "loaded 2x2"),
            ("indexed, a colour map of no colours",
             xcf_file(2, 2, [(2, 2, 1, 0, 0, ["\0\x05\xff\0"])], image_type=2, colour_map=[]), "loaded 2x2"),
            # The second map resizes the first's block to nothing: a block
            # still, as the device's C library gives, not a null the reader
            # would take as a failure and free the block again.
            ("a colour map, then one of no colours",
             xcf(struct.pack(">III", 1, 13, 3) + "\x10\x20\x30" * 3 + struct.pack(">III", 1, 4, 0) +
                 struct.pack(">II", 0, 0) + "\0" * 8), "loaded 2x2"),
        ]
        for name, data, expected in cases:
            self.assertEqual(self.load(data), expected, name)

    def test_a_block_the_c_library_refuses(self):
        # A colour map of 134,217,728 colours: a block of 384 MiB, within the
        # bound, which a device may refuse (here the child's address space
        # or the sanitizers' largest allocation stops short of it).  The
        # reader would use the null; the load fails as out of memory.
        path = os.path.join(self.dir, "colours.xcf")
        with open(path, "wb") as f:
            f.write(xcf(struct.pack(">III", 1, 0, 1 << 27) + "\x10\x20\x30"))
        # An emulator's user mode takes no address-space limit (it would
        # bind the emulator itself): the child says whether the C library
        # refuses the block, and where it gives it the load must be whole.
        source = LOADER + textwrap.dedent("""
            import ctypes, resource
            libc = ctypes.CDLL(None)
            if not hasattr(libc, "__asan_init"):
                with open("/proc/self/statm") as f:
                    mapped = int(f.read().split()[0]) * resource.getpagesize()
                resource.setrlimit(resource.RLIMIT_AS, (mapped + (256 << 20), resource.getrlimit(resource.RLIMIT_AS)[1]))
                libc.malloc.restype = ctypes.c_void_p
                block = libc.malloc(384 << 20)
                print "refused" if not block else "given"
                libc.free(ctypes.c_void_p(block))
            else:
                print "refused"
            tell(StringIO.StringIO(open(sys.argv[1], "rb").read()))
            """)
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = "max_allocation_size_mb=256" + (":" + env["ASAN_OPTIONS"] if "ASAN_OPTIONS" in env else "")
        status, out, err = support.run_source(source, path, env=env, hang_guard=support.HANG_GUARD)
        self.assertEqual(status, 0, err[-3000:])
        lines = out.strip().splitlines()
        expected = {"refused": "error: Out of memory", "given": "loaded 2x2"}
        self.assertIn(lines[-2], expected, out)
        self.assertEqual(lines[-1], expected[lines[-2]])

    def test_what_sdl_makes_in_a_load_outlives_it(self):
        # SDL makes its log's lock at its first message, here the reader's
        # word on a depth it does not know, inside the first load: the lock
        # is SDL's, and serves the messages of the loads after it.
        path = os.path.join(self.dir, "depth.xcf")
        with open(path, "wb") as f:
            f.write(xcf_file(2, 2, [(2, 2, 5, 0, 0, ["\x80" * 16])]))
        source = LOADER + 'for i in range(3):\n    tell(StringIO.StringIO(open(sys.argv[1], "rb").read()))\n'
        status, out, err = support.run_source(source, path, hang_guard=support.HANG_GUARD)
        self.assertEqual(status, 0, err[-3000:])
        self.assertEqual(out.strip().splitlines()[-3:], ["loaded 2x2"] * 3)
        self.assertEqual(err.count("bpp (5)"), 3, err[-3000:])


def many_layers(side, count):
    """A side x side XCF whose list of layers names its one layer `count`
    times: each is copied onto the whole canvas."""
    return xcf_file(side, side, [(side, side, 4, 0, 0, [])], repeat=count)



class BoundTest(HostileTest):
    """No picture past the bound loads, whatever its header says or hides:
    what the decoders allocate is counted as they take it."""

    def test_pictures_past_the_bound(self):
        window = 1 << 20  # past what the header reader looks at
        cases = [
            # The decoder keeps the first of a repeated tag.
            ("tiff, a repeated width", tiff([(256, 4, 20000), (256, 4, 1), (257, 4, 20000)] + strip_tags(1, 1)),
             TOO_LARGE % (20000, 20000)),
            ("tiff, an 8-byte height", tiff([(256, 4, 20000), (257, 16, 20000)] + strip_tags(1, 1)),
             TOO_LARGE % (20000, 20000)),
            # A directory is read wherever it is: what it says is allocated
            # outside SDL.
            ("tiff, its directory far in", tiff([(256, 4, 20000), (257, 4, 20000)] + strip_tags(1, 1), window),
             TOO_LARGE % (20000, 20000)),
            ("gif, a stray byte before the picture",
             gif([(8, 4), (9, 4)], 3, 1, 1).replace(",\0\0\0\0\x01\0\x01\0", "\x07,\0\0\0\0" + struct.pack("<HH", 20000, 20000)),
             TOO_LARGE % (20000, 20000)),
            ("pcx, corners read signed", pcx(-20000, 0, 19999, 0), TOO_LARGE % (40000, 1)),
            ("ilbm, a second header", ilbm(1)[:12] + chunk("BMHD", struct.pack(">HHhhBBBBHBBHH", 4, 1, 0, 0, 1, 0, 0, 0, 0, 1, 1, 4, 1)) +
             ilbm(1, 20000, 20000)[12:], TOO_LARGE % (20000, 20000)),
            ("svg, a size the header reader misses",
             '<svg xmlns="http://www.w3.org/2000/svg" style="font-size:1000px" width="20em" height="20em"/>',
             "Image data of "),
            ("jpeg, progressive coefficients", jpeg_frame(16384, 16384, 4),
             TOO_MUCH % (16384 * 16384 * 8, LARGEST_BYTES)),
            # The decoder reads segments as far as they go.
            ("jpeg, its frame past other segments",
             "\xff\xd8" + ("\xff\xe1" + struct.pack(">H", 65535) + "\0" * 65533) * 17 + jpeg_frame(16384, 16384, 4)[2:],
             TOO_MUCH % (16384 * 16384 * 8, LARGEST_BYTES)),
            # A baseline file whose first scan has one of three components.
            ("jpeg, scans one component at a time", jpeg_frame(12000, 12000, 3, "\xc0")[:-2] +
             "\xff\xda" + struct.pack(">HB", 8, 1) + "\1\0\0\x3f\0" + "\xff\xd9", "Image data of "),
            # Its pixels are decoded into a buffer of their own first.
            ("webp, lossless at the pixel bound", webp_lossless(16384, 16384), "Image data of "),
            # The decoder allocates and clears a whole tile outside SDL,
            # whatever the picture's size.
            ("tiff, a 1x1 picture in one 32768x32768 tile", tiled_tiff(32768, 16),
             TOO_MUCH % (32768 * 32768 * 2, LARGEST_BYTES)),
        ]
        for name, data, expected in cases:
            out = self.load(data)
            self.assertTrue(out.startswith("error: " + expected), (name, out))
            if expected == "Image data of ":
                self.assertTrue(out.endswith("is past the largest loaded (%d bytes)." % LARGEST_BYTES), (name, out))

    def test_real_pictures_below_the_bound_load(self):
        self.assertEqual(self.load(png(3000, 2000)), "loaded 3000x2000")
        self.assertEqual(self.load(tiff([(256, 4, 3), (257, 4, 2)] + strip_tags(3, 2)) + "\x80" * 6), "loaded 3x2")


JPEG_SCAN = "\xff\xda" + struct.pack(">HBBBBBB", 8, 1, 1, 0, 1, 63, 0x10)  # an empty AC refinement


def progressive_jpeg(scans, more=0):
    """A 64 x 64 progressive JPEG of one component whose frame is followed
    by `scans` empty scans, then stray bytes and `more` scans."""
    return jpeg_frame(64, 64, 1)[:-2] + JPEG_SCAN * scans + "\x00\xff\x00" + JPEG_SCAN * more + "\xff\xd9"


def zero_length_app1(scans):
    """A progressive JPEG whose first scan is followed by an application
    segment whose length is 0, then `scans` more scans."""
    return jpeg_frame(64, 64, 1)[:-2] + JPEG_SCAN + "\xff\xe1\x00\x00" + JPEG_SCAN * scans + "\xff\xd9"


class WorkTest(HostileTest):
    """Time is bounded as memory is: every scan of a JPEG walks every block
    of its picture."""

    def test_more_scans_than_any_encoder_writes(self):
        refused = "error: JPEG image of more scans than any encoder writes."
        self.assertEqual(self.load(progressive_jpeg(257)), refused)
        # Scans of a damaged file are counted to its end, past stray bytes.
        self.assertEqual(self.load(progressive_jpeg(200, 100)), refused)
        # The decoder reads on past a segment too short for its own length.
        self.assertEqual(self.load(zero_length_app1(300)), refused)
        self.assertNotEqual(self.load(progressive_jpeg(256)), refused)
        self.assertNotEqual(self.load(zero_length_app1(255)), refused)

    def test_a_segment_of_no_length_in_a_real_file(self):
        import gorble_sdl2.image as image
        from gorble_sdl2.surface import Surface
        path = os.path.join(self.dir, "real.jpg")
        image.save(Surface((24, 16), 0, 32), path)
        with open(path, "rb") as f:
            data = f.read()
        # (Before the first scan the library's own test refuses such a file.)
        for marker in ("\xe1", "\xe0", "\xfe"):
            self.assertEqual(self.load(data[:-2] + "\xff" + marker + "\x00\x00" + data[-2:]), "loaded 24x16", repr(marker))


class IconTest(HostileTest):

    def test_entries_holding_png_files(self):
        # The image library reads the bitmap; a PNG entry is none.
        self.assertEqual(self.load(icon([(16, bitmap_entry(16)), (256, png(256, 256))])), "loaded 16x16")
        out = self.load(icon([(256, png(256, 256))]))
        self.assertTrue(out.startswith("error: ") and "Image size" not in out, out)


class FailureTest(HostileTest):

    def test_a_failed_tiff_gives_a_reason(self):
        out = self.load(tiff([(256, 4, 2), (257, 4, 2)]))
        self.assertTrue(out.startswith("error: ") and len(out) > len("error: "), out)

    def test_a_window_with_a_negative_base_is_refused(self):
        import gorble_sdl2.image as image
        path = os.path.join(self.dir, "pictures")
        with open(path, "wb") as f:
            f.write(png(2, 2) + png(3, 3))
        self.assertEqual(image.load(support.Window(path, len(png(2, 2)), len(png(3, 3)))).get_size(), (3, 3))
        self.assertRaisesMessage(ValueError, "base of a window must not be negative", image.load,
                                 support.Window(path, -5, len(png(2, 2))))


if __name__ == "__main__":
    unittest.main()
