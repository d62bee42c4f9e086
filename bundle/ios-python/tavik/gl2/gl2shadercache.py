"""Stand-in for the script layer's shader cache: programs made from named
shader parts, and a file of the part combinations used, so that a later
run compiles them up front."""

import os
import tempfile

# Where the cache file's relative name is resolved.
base_directory = os.path.join(tempfile.gettempdir(), "tavik-shader-cache")

# Each part: its declarations, and its vertex and fragment statements with
# a priority that orders them within main().
PARTS = {
    "tavik.geometry": (
        ["uniform mat4 uTransform;", "attribute vec4 aPosition;"],
        [(0, "gl_Position = uTransform * aPosition;")],
        []),
    "tavik.ftl": (
        ["attribute vec4 aPosition;", "attribute vec2 aTexCoord;", "varying vec2 vTexCoord;",
         "uniform sampler2D uTex0;"],
        [(0, "gl_Position = aPosition;"), (10, "vTexCoord = aTexCoord;")],
        [(0, "gl_FragColor = texture2D(uTex0, vTexCoord);")]),
    "tavik.texture": (
        ["attribute vec2 aTexCoord;", "varying vec2 vTexCoord;", "uniform sampler2D uTex0;"],
        [(10, "vTexCoord = aTexCoord;")],
        [(0, "gl_FragColor = texture2D(uTex0, vTexCoord);")]),
    "tavik.solid": (
        ["uniform vec4 uSolidColor;"],
        [],
        [(0, "gl_FragColor = uSolidColor;")]),
    "tavik.alpha": (
        ["uniform float uAlpha;", "uniform float uOver;"],
        [],
        [(100, "gl_FragColor = gl_FragColor * uAlpha;"), (110, "gl_FragColor.a = gl_FragColor.a * uOver;")]),
}


def sources(parts):
    """The vertex and fragment source of a combination of parts."""
    if "tavik.ftl" not in parts:
        parts = ("tavik.geometry",) + tuple(parts)
    declarations, vertex, fragment = [], [], []
    for name in parts:
        if name not in PARTS:
            raise Exception("Unknown shader part %r." % (name,))
        part_declarations, part_vertex, part_fragment = PARTS[name]
        for line in part_declarations:
            if line not in declarations:
                declarations.append(line)
        vertex.extend(part_vertex)
        fragment.extend(part_fragment)

    def body(statements):
        return "\n".join(s for _, s in sorted(statements, key=lambda p: p[0]))

    header = "\n".join(declarations)
    fragment_header = "\n".join(line for line in declarations if not line.startswith("attribute"))
    return ("%s\nvoid main() {\n%s\n}\n" % (header, body(vertex)),
            "#ifdef GL_ES\nprecision mediump float;\n#endif\n%s\nvoid main() {\n%s\n}\n" %
            (fragment_header, body(fragment)))


class ShaderCache(object):

    def __init__(self, filename, gles):
        self.filename = os.path.join(base_directory, filename)
        self.gles = gles
        self.cache = {}

    def get(self, parts):
        parts = tuple(parts)
        rv = self.cache.get(parts)
        if rv is None:
            # Imported here: the shader module's initialisation imports the
            # drawing module, which imports this one.
            from tavik.gl2.gl2shader import Program
            vertex, fragment = sources(parts)
            rv = Program(" ".join(parts), vertex, fragment)
            rv.load()
            self.cache[parts] = rv
            self.save()
        return rv

    def load(self):
        """Compiles the combinations the file lists.  A file that cannot be
        read as one is ignored and written anew from what is cached."""
        try:
            with open(self.filename) as f:
                lines = f.read().splitlines()
        except IOError:
            return
        try:
            for line in lines:
                if line.strip():
                    self.get(tuple(line.split()))
        except Exception:
            self.save()

    def save(self):
        try:
            directory = os.path.dirname(self.filename)
            if not os.path.isdir(directory):
                os.makedirs(directory)
            with open(self.filename, "w") as f:
                for parts in sorted(self.cache):
                    f.write(" ".join(parts) + "\n")
        except (IOError, OSError):
            pass
