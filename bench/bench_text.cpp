// Laying out, breaking and drawing a 2,000-character paragraph: the path the
// text displayable takes every time its text changes or is redrawn.
#include "tests/embedded.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// The paragraph's glyphs, a font and a surface, made once in Python.
constexpr char setup_source[] = R"(
import tavik.game
import tavik.text.ftfont as ft, tavik.text.textsupport as ts, tavik.text.texwrap as tw
from gorble_sdl2.surface import Surface
ft.init()
face = ft.FTFace(open('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 'rb'), 0, 'DejaVuSans.ttf')
font = ft.FTFont(face, 16, 0, False, 0, True, False, 'auto')
words = u'the quick brown fox jumps over a lazy dog while seven wizards box nimbly '.split()
text = u''
i = 0
while len(text) < 2000:
    text += words[i % len(words)] + u' '
    i += 7
text = text[:2000]
glyphs = font.glyphs(text)
surface = Surface((520, 900), 0, 32, (0xFF, 0xFF00, 0xFF0000, 0xFF000000))

def greedy():
    ts.annotate_unicode(glyphs, False, 0)
    ts.linebreak_greedy(glyphs, 500, 500)
    ts.place_horizontal(glyphs, 0, 0, 0)
    return ts.place_vertical(glyphs, 0, 0, 0)

def optimal():
    ts.annotate_unicode(glyphs, False, 0)
    tw.linebreak_tex(glyphs, 500, 500, False)
    ts.place_horizontal(glyphs, 0, 0, 0)
    return ts.place_vertical(glyphs, 0, 0, 0)

def draw():
    font.draw(surface, 0, 0, (255, 255, 255, 255), glyphs, 0, False, None)

greedy()
draw()
)";

// Made on the first call, once main has started the interpreter. The setup ends with one greedy()
// and one draw(), so the glyphs already have positions when draw is timed on its own.
PyObject* globals() {
    static PyObject* g = embedded::main_namespace(setup_source);
    return g;
}

// The name must be a function of the setup source. All three work on the same glyph list, so draw
// uses the positions set by whichever layout ran last.
void run(benchmark::State& state, const char* name) {
    PyObject* g = globals();
    for (auto _ : state) embedded::call(g, name);
}

void BM_layout_greedy_2000(benchmark::State& state) { run(state, "greedy"); }
// Differs from the greedy pass only in its line breaker; annotating and placing are the same, so
// the gap between the two results is the cost of breaking.
void BM_layout_optimal_2000(benchmark::State& state) { run(state, "optimal"); }
void BM_draw_cached_2000(benchmark::State& state) { run(state, "draw"); }

// A pass covers the whole paragraph: 200 microseconds would be 0.1 per character.
BENCHMARK(BM_layout_greedy_2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_layout_optimal_2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_draw_cached_2000)->Unit(benchmark::kMicrosecond);

}  // namespace
