"""Fonts installed on the system, found by name: the part of the binding's
script module that gorble_sdl2.font re-exports (SysFont, match_font and
get_fonts)."""

import os

_FOLDERS = ["/usr/share/fonts", "/usr/local/share/fonts", "/System/Library/Fonts", "/Library/Fonts"]
_SUFFIXES = (".ttf", ".otf", ".ttc")

_fonts = None


def _normalise(name):
    return "".join(c for c in name.lower() if c.isalnum())


def _scan():
    """{normalised file name: path} of every font file under the folders."""
    global _fonts
    if _fonts is None:
        _fonts = {}
        for folder in _FOLDERS:
            for root, dirs, files in os.walk(folder):
                dirs.sort()
                for f in sorted(files):
                    stem, suffix = os.path.splitext(f)
                    if suffix.lower() in _SUFFIXES:
                        _fonts.setdefault(_normalise(stem), os.path.join(root, f))
    return _fonts


def get_fonts():
    """The names of the fonts found, sorted."""
    return sorted(_scan())


def match_font(name, bold=False, italic=False):
    """The path of the font that best matches name (a name or a
    comma-separated list of names), or None."""
    fonts = _scan()
    for wanted in name.split(","):
        wanted = _normalise(wanted)
        if not wanted:
            continue
        styled = wanted + ("bold" if bold else "") + ("oblique" if italic else "")
        for key in (styled, wanted):
            if key in fonts:
                return fonts[key]
        candidates = sorted((len(key), key) for key in fonts if wanted in key)
        if candidates:
            return fonts[candidates[0][1]]
    return None


def SysFont(name, size, bold=False, italic=False):
    """A Font of the best match for name at size; the default font when
    nothing matches."""
    from gorble_sdl2.font import Font
    font = Font(match_font(name or "", bold, italic), size)
    font.set_bold(bold)
    font.set_italic(italic)
    return font
