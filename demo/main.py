# The sample game's start-up script: shows what the native core can do.
import sys


def section(title):
    print
    print "== " + title


def main():
    section("Interpreter")
    print "Python", sys.version.split()[0], "embedded; script:", sys.argv[0]

    section("Native modules")
    import _capitest
    print "native module _capitest loaded from", _capitest.__file__


main()
