"""Stand-in for the script layer's screens."""


class ScreenDisplayable(object):
    """The displayable of a screen."""


# Whether the screens are prepared; the style system makes them start over.
prepared = True


def prepare_screens():
    global prepared
    prepared = True
