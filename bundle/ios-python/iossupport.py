# Platform support imported by the launcher before the start-up script.
# Here it only makes the bundle's own packages importable: the native
# modules' stub files and their packages lie at the top of the bundle.
import os
import sys

home = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if home not in sys.path:
    sys.path.insert(1, home)
