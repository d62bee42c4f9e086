"""Stand-in for the script layer's developer log."""


def write(s, *args):
    """Writes one line to the developer log: s, or s % args when args are
    given.  This stand-in writes nothing; tests replace it to watch calls."""


def exception():
    """Records the exception being handled."""
