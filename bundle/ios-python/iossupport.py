# Platform support, imported by the launcher before the start-up script.
# Nothing is needed on this platform: the bundle's packages and the native
# modules' stub files lie beside this file, on the module search path.
