"""Writing build outputs."""

import os


def write_if_changed(path, data):
    """Writes bytes to path unless it already holds them, so that an
    unchanged output keeps its time stamp and nothing rebuilds for it."""
    if os.path.islink(path):
        os.unlink(path)
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    with open(path, "wb") as f:
        f.write(data)
