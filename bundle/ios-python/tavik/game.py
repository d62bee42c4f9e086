# Stand-in for the script layer's game state that the style system reads.

# Set by the style system to say which property of which style failed.
exception_info = None


class Context(object):
    init_phase = False


_context = Context()


def context():
    return _context
