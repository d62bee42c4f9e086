"""Stand-in for the script layer's focus records."""


class Focus(object):

    def __init__(self, widget, arg, x, y, w, h, screen):
        self.widget = widget
        self.arg = arg
        self.x = x
        self.y = y
        self.w = w
        self.h = h
        self.screen = screen

    def __repr__(self):
        return "<Focus %r %r %r>" % (self.widget, (self.x, self.y, self.w, self.h), self.screen)
