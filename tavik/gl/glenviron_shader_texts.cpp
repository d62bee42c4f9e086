// tavik.gl.glenviron_shader's GLSL texts: one vertex shader per number of
// texture units and a plain and a clipping fragment shader for blit, blend
// and image blend, written out at import as the module's attributes, where
// script code may replace them before an environment compiles them.
#include "tavik/gl/glenviron_shader_module.h"

#include <string>
#include <utility>

namespace tavik::gl::glenviron_shader_module {
namespace {

// Under OpenGL ES: high float precision where the fragment stage has it.
constexpr char gles_portability[] =
    "#ifdef GL_ES\n"
    "  #ifdef GL_FRAGMENT_PRECISION_HIGH\n"
    "    precision highp float;\n"
    "  # else\n"
    "    precision mediump float;\n"
    "  # endif\n"
    "#endif\n";

// The vertex shader for `textures` texture units (1 to 3).  `pos` hands the
// untransformed position, in drawing coordinates, to the clipping shaders.
std::string vertex_shader(int textures) {
    std::string s = "uniform mat4 Projection;\n\nattribute vec4 Vertex;\n";
    for (int i = 0; i < textures; i++) s += "attribute vec2 VertexTexCoord" + std::to_string(i) + ";\n";
    s += "\n";
    for (int i = 0; i < textures; i++) s += "varying vec2 TexCoord" + std::to_string(i) + ";\n";
    s += "varying vec2 pos;\n\nvoid main() {\n";
    for (int i = 0; i < textures; i++)
        s += "    TexCoord" + std::to_string(i) + " = VertexTexCoord" + std::to_string(i) + ";\n";
    s += "    pos = Vertex.xy;\n    gl_Position = Projection * Vertex;\n}\n";
    return s;
}

// A fragment shader for `textures` units with its operation uniforms and
// statements; the clipping variant first discards fragments outside
// clip0 <= pos < clip1 (the others declare the clip uniforms and never read
// them).
std::string fragment_shader(int textures, const char* uniforms, const char* statements, bool clipping) {
    std::string s = "uniform vec4 Color;\n";
    for (int i = 0; i < textures; i++) s += "uniform sampler2D tex" + std::to_string(i) + ";\n";
    s += uniforms;
    s += "\n";
    for (int i = 0; i < textures; i++) s += "varying vec2 TexCoord" + std::to_string(i) + ";\n";
    s += "varying vec2 pos;\nuniform vec2 clip0;\nuniform vec2 clip1;\n\nvoid main()\n{\n";
    if (clipping)
        s += "    if (pos.x < clip0.x || pos.y < clip0.y || pos.x >= clip1.x || pos.y >= clip1.y) {\n"
             "        discard;\n"
             "    }\n";
    s += statements;
    s += "}\n";
    return s;
}

constexpr char color0_line[] = "    vec4 color0 = texture2D(tex0, TexCoord0.st);\n";
constexpr char color1_line[] = "    vec4 color1 = texture2D(tex1, TexCoord1.st);\n";

std::string blit_shader(bool clipping) {
    return fragment_shader(1, "", (std::string(color0_line) + "    gl_FragColor = color0 * Color;\n").c_str(),
                           clipping);
}

std::string blend_shader(bool clipping) {
    std::string statements =
        std::string(color0_line) + color1_line + "    gl_FragColor = mix(color0, color1, done) * Color;\n";
    return fragment_shader(2, "uniform float done;\n", statements.c_str(), clipping);
}

std::string imageblend_shader(bool clipping) {
    std::string statements = std::string(color0_line) + color1_line +
        "    vec4 color2 = texture2D(tex2, TexCoord2.st);\n"
        "    float a = clamp((color0.a + offset) * multiplier, 0.0, 1.0);\n"
        "    gl_FragColor = mix(color1, color2, a) * Color;\n";
    return fragment_shader(3, "uniform float offset;\nuniform float multiplier;\n", statements.c_str(), clipping);
}

}  // namespace

// Binds the preamble and the nine texts, each beginning with the preamble.
void add_shader_texts(PyObject* module) {
    capi::add(module, "GLES_PORTABILITY", capi::py_str(gles_portability));
    const std::pair<const char*, std::string> texts[] = {
        {"VERTEX_SHADER1", vertex_shader(1)},
        {"VERTEX_SHADER2", vertex_shader(2)},
        {"VERTEX_SHADER3", vertex_shader(3)},
        {"BLIT_SHADER", blit_shader(false)},
        {"BLIT_CLIP_SHADER", blit_shader(true)},
        {"BLEND_SHADER", blend_shader(false)},
        {"BLEND_CLIP_SHADER", blend_shader(true)},
        {"IMAGEBLEND_SHADER", imageblend_shader(false)},
        {"IMAGEBLEND_CLIP_SHADER", imageblend_shader(true)},
    };
    for (const auto& [name, body] : texts) {
        std::string text = gles_portability + body;
        capi::add(module, name,
                  capi::check(PyString_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))));
    }
}

}  // namespace tavik::gl::glenviron_shader_module
