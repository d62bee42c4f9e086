"""Stand-in for the script layer's small object helpers."""


class Sentinel(object):
    """A marker compared by identity."""

    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return "<Sentinel %s>" % self.name
