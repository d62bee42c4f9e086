"""A test case with one of SDL's virtual joysticks attached and opened, for
the suites of the modules that read joysticks."""

import weakref

import gorble_sdl2.event as event

import _eventtest
import support


class VirtualDeviceCase(support.TestCase):
    """Attaches a virtual joystick with `controls` (axes, buttons, hats) and
    opens it as `device_type` once `subsystem` is initialised; `device` is
    the open object, `index` its device index."""

    subsystem = None    # the module whose init() comes first
    device_type = None  # Joystick or Controller
    controls = (2, 2, 0)

    def setUp(self):
        self.subsystem.init()
        self.index = _eventtest.attach(*(self.controls + ("Test Stick",)))
        self.device = self.device_type(self.index)

    def tearDown(self):
        self.device.quit()
        _eventtest.detach(self.index)
        event.get()

    def set(self, kind, number, value):
        _eventtest.set_control(self.index, kind, number, value)


def assert_weakly_referable(test, make):
    """The object make() gives can be weakly referenced, and the reference
    dies with it."""
    o = make()
    ref = weakref.ref(o)
    test.assertIs(ref(), o)
    del o
    test.assertIsNone(ref())
