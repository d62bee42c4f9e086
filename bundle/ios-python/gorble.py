"""The binding under the name the pixel operations import it by: _tavik
reads only its Surface."""

from gorble_sdl2.surface import Surface
