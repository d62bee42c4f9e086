"""gorble_sdl2.image.load's limits on what a load takes: the memory its
decoder holds at its peak, what it gives back, none of what script code
that the load runs takes, and the bytes it reads from a stream that never
ends.  Each file is loaded in a fresh process."""

import textwrap
import unittest
import zlib

import pixels
import support
from hostile_images import (HostileTest, LARGEST_BYTES, LOADER, STEP, chunk, png, rereading_tiff, strip_tags,
    tiff, webp_lossless)


PEAK = LOADER + textwrap.dedent("""
    import resource
    data = open(sys.argv[1], "rb").read()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    tell(StringIO.StringIO(data))
    print (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024
    """)


def text_png(chunks):
    """A 1 x 1 PNG with `chunks` zTXt chunks of 7,900,000 bytes each once
    inflated (under libpng's own limit for one chunk)."""
    text = pixels.png_chunk("zTXt", "Comment\0\0" + zlib.compress("a" * 7900000, 9))
    head = png(1, 1)
    return head[:33] + text * chunks + head[33:]


class MemoryTest(HostileTest):
    """Memory the decoders take outside the budget is bounded too: the
    child's peak shows it."""

    def peak(self, data):
        return self.measured(PEAK, data)

    def test_tiff_tags_over_the_same_bytes(self):
        # Tags the decoder does not know, each naming the same 16 MiB of
        # values: it reads and keeps a copy for each.
        def tagged(copies):
            data_at, count = 4096, 1 << 22
            tags = [(256, 4, 64), (257, 4, 64)] + strip_tags(64, 64)
            tags += [(65000 + i, 4, data_at, count) for i in range(copies)]
            return tiff(tags).ljust(data_at, "\0") + "\x01\0\0\0" * count
        result, megabytes = self.peak(tagged(60))
        self.assertTrue(result.startswith("error: Image data of ") and
                        result.endswith("is past the largest loaded (%d bytes)." % LARGEST_BYTES), result)
        self.assertLess(megabytes, 64)
        self.assertEqual(self.peak(tagged(4))[0], "loaded 64x64")

    def test_png_text_is_not_kept(self):
        # 24 chunks would hold 190 MB of text.
        result, megabytes = self.peak(text_png(24))
        self.assertEqual(result, "loaded 1x1")
        self.assertLess(megabytes, 64)


CREDIT = LOADER + textwrap.dedent("""
    from gorble_sdl2.surface import Surface
    from support import FileReader

    class Freeing(FileReader):
        # Drops a Surface made before the load at its first read.
        def __init__(self, data, held):
            FileReader.__init__(self, data=data)
            self.held = held
        def read(self, n):
            del self.held[:]
            return FileReader.read(self, n)
        def close(self):
            pass

    tell(Freeing(open(sys.argv[1], "rb").read(), [Surface((4096, 4096), 0, 32)]))
    """)


class CreditTest(HostileTest):

    def test_blocks_from_before_the_load_are_not_credited(self):
        # The decoder's buffer and the picture (676,000,000 and 507,000,000
        # bytes) are past the bound together; a 64 MiB Surface the file
        # object frees during the load does not make room.
        out = self.printed(CREDIT, webp_lossless(13000, 13000))[-1]
        self.assertTrue(out.startswith("error: Image data of ") and
                        out.endswith("is past the largest loaded (%d bytes)." % LARGEST_BYTES), out)


# The picture named first, loaded through file objects whose script code
# (a method the load calls before any decoder runs, the look-up of read, the
# name hint's encode) makes a Surface past the load's bound, the first time
# it runs, and keeps it.
SCRIPT_SURFACES = LOADER + textwrap.dedent("""
    from gorble_sdl2.surface import Surface

    data = open(sys.argv[1], "rb").read()
    kept = []

    def make():
        if not kept:
            kept.append(Surface((17000, 17000), 0, 32))

    class File(object):
        def __init__(self, where):
            self.where, self.f = where, StringIO.StringIO(data)

        def seek(self, *args):
            if self.where == "seek":
                make()
            return self.f.seek(*args)

        def tell(self):
            if self.where == "tell":
                make()
            return self.f.tell()

        def __getattr__(self, name):
            if name == "read" and self.where == "read":
                make()
            return getattr(self.f, name)

    class Hint(unicode):
        def encode(self, *args):
            make()
            return unicode.encode(self, *args)

    for where in ("seek", "tell", "read", "encode"):
        tell(File(where), Hint(u"a.png") if where == "encode" else "")
        print where, len(kept)
        del kept[:]
    """)


class ScriptChargeTest(HostileTest):

    def test_script_code_a_load_runs_is_not_charged_to_it(self):
        lines = self.printed(SCRIPT_SURFACES, png(7, 5))[-8:]
        self.assertEqual(lines, sum([["loaded 7x5", "%s 1" % where] for where in ("seek", "tell", "read", "encode")],
                                    []))


ENDLESS = LOADER + textwrap.dedent("""
    from support import EndlessReader

    HEAD = '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4">'

    class Endless(EndlessReader):
        # An SVG head, then empty groups for ever, with no end to seek to;
        # ends after 300 MB only so that a reader without a bound still stops.
        def read(self, n):
            n = max(0, min(n, (300 << 20) - self.at))
            text = HEAD[self.at:self.at + n]
            skip = max(0, self.at - len(HEAD)) % 4
            text += ("<g/>" * ((n - len(text) + skip) // 4 + 1))[skip:][:n - len(text)]
            self.at += len(text)
            return text

    tell(Endless())
    """)


ENDLESS_BYTES = LOADER + textwrap.dedent("""
    from support import EndlessReader

    class Endless(EndlessReader):
        # A GIF's head, then stray bytes for ever: no end to report, no
        # end to seek to.  More calls of read() than blocks of the bound
        # make it fail, so that a byte-a-call reader stops at once.
        def __init__(self):
            EndlessReader.__init__(self)
            self.data = "GIF89a" + "\\x01\\x00\\x01\\x00\\x00\\x00\\x00"
            self.calls = 0
        def read(self, n):
            self.calls += 1
            if self.calls > 3 * (256 << 20) // (64 << 10):
                raise IOError("read() called %d times" % self.calls)
            head = self.data[self.at:self.at + n]
            self.at += n
            return head + "\\x00" * (n - len(head))

    tell(Endless())
    """)


READ_TOTAL = LOADER + textwrap.dedent("""
    from support import FileReader

    class Counting(FileReader):
        # Counts the bytes the load reads from it.
        taken = 0
        def read(self, n):
            data = FileReader.read(self, n)
            self.taken += len(data)
            return data

    f = Counting(data=open(sys.argv[1], "rb").read())
    tell(f)
    print f.taken
    """)
LARGEST_READ_TOTAL = 4 << 28


class StreamTest(HostileTest):

    def test_a_file_object_is_read_in_blocks(self):
        # The decoder reads a byte at a time; the file object is asked for
        # blocks.  (A guard against a hang only: before, this took minutes.)
        status, out, err = support.run_source(ENDLESS_BYTES, hang_guard=600)
        self.assertEqual(status, 0, err[-3000:])
        self.assertEqual(out.strip().splitlines()[-1], "error: Image file is past the largest read (268435456 bytes).")

    def test_a_stream_that_never_ends(self):
        status, out, err = support.run_source(ENDLESS)
        self.assertEqual(status, 0, err[-3000:])
        self.assertEqual(out.strip().splitlines()[-1], "error: Image file is past the largest read (268435456 bytes).")

    def read_total(self, data):
        """What loading `data` through a file object does in a fresh
        process, and how many bytes it read of it."""
        return self.measured(READ_TOTAL, data)

    def test_reads_past_the_largest_total_are_refused(self):
        # Each strip reads the same 64 KiB from the file again: 16384 of
        # them reach the bound, and the smallest such file is 131,186 bytes.
        # The load stops where the bound is.
        refused = "error: Image file is read past the largest total (%d bytes)." % LARGEST_READ_TOTAL
        for name, data in (("the smallest", rereading_tiff(16384, inside=True)),
                           ("one strip past the one that loads", rereading_tiff(16382))):
            self.assertEqual(self.read_total(data), (refused, LARGEST_READ_TOTAL), name)

    def test_reads_just_under_the_largest_total_load(self):
        result, taken = self.read_total(rereading_tiff(16381))
        self.assertEqual(result, "loaded 1x16381")
        self.assertLessEqual(taken, LARGEST_READ_TOTAL)
        self.assertGreater(taken, LARGEST_READ_TOTAL - 2 * STEP)

    def test_a_position_far_past_the_end_costs_nothing(self):
        # An unknown tag whose values lie far past the file's end: the
        # decoder reads nothing there and goes on.
        tags = [(256, 4, 64), (257, 4, 64)] + strip_tags(64, 64) + [(65000, 1, 0x0FFFFFFE, 16)]
        self.assertEqual(self.load(tiff(tags) + "\x80" * 64 * 64), "loaded 64x64")


if __name__ == "__main__":
    unittest.main()
