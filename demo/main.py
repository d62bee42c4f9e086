# The sample game's start-up script: shows what the native core can do.
import sys


def section(title):
    print
    print "== " + title


def interpreter():
    section("Interpreter")
    print "Python", sys.version.split()[0], "embedded; start-up script:", sys.argv[0]


def rectangles_and_colours():
    section("Rectangles and colours (gorble_sdl2)")
    from gorble_sdl2.rect import Rect
    from gorble_sdl2.color import Color
    import gorble_sdl2.locals as constants
    a, b = Rect(10, 10, 100, 50), Rect(60, 30, 100, 100)
    print "  %s and %s overlap in %s; together they span %s" % (a, b, a.clip(b), a.union(b))
    gold = Color("goldenrod")
    print "  goldenrod is %s, hsva %s" % (tuple(gold), tuple(round(v, 1) for v in gold.hsva))
    print "  half of it over navy:", tuple(gold // Color(2, 2, 2, 1) + Color("navy") // Color(2, 2, 2, 1))
    print "  %d constants, e.g. KEYDOWN = %d" % (
        len([n for n in dir(constants) if not n.startswith("_") and n not in ("Rect", "Color")]),
        constants.KEYDOWN)


def matrices():
    section("Matrices (tavik.display.matrix)")
    from tavik.display import matrix
    turn = matrix.rotate(0, 0, 90)
    move = matrix.offset(100, 50, 0)
    both = move * turn  # the rotation acts first
    print "a point (10, 0) turned 90 degrees, then moved by (100, 50):",
    print tuple(round(v, 3) for v in both.transform(10, 0))
    print "screen projection of 1280x720:"
    print matrix.screen_projection(1280, 720)


def rollback():
    section("Rollback snapshots (tavik.pydict)")
    from tavik import pydict
    store = {"score": 10, "name": "Ayla", "chapter": 1}
    before = pydict.DictItems(store)
    store["score"] = 25
    store["flag"] = True
    del store["chapter"]
    changes = pydict.find_changes(before, pydict.DictItems(store), "<deleted>")
    for key in sorted(changes):
        print "  %-8s was %r" % (key, changes[key])


def parsing():
    section("Script words (tavik.parsersupport)")
    from tavik.parsersupport import match_logical_word
    line = u"label start_2:"
    pos = 0
    words = []
    while pos < len(line):
        word, magic, pos = match_logical_word(line, pos)
        words.append(word)
    print "  %r splits into %r" % (line, words)


interpreter()
rectangles_and_colours()
matrices()
rollback()
parsing()
