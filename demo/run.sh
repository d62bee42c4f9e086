#!/bin/sh
# Runs the sample game bundle: in a window when there is a display, headless
# otherwise.
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${SDL_VIDEODRIVER:-}" ]; then
    if [ -n "${DISPLAY:-}" ]; then SDL_VIDEODRIVER=x11; else SDL_VIDEODRIVER=offscreen; fi
fi
: "${SDL_AUDIODRIVER:=dummy}"
export SDL_VIDEODRIVER SDL_AUDIODRIVER
exec "$here/tavik"
