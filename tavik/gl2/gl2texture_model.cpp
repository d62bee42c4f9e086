// tavik.gl2.gl2texture's Model, something placed in the render tree that
// holds what drawing it needs, and Texture, a Model and a GLTexture at once.
#include "tavik/gl2/gl2texture_module.h"

namespace tavik::gl2::texture_module {
namespace {

// The first parameter is not the model: the object arrives as the first item of args and is parsed
// out as self, as in the other functions here.
owned model_init(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, size, mesh, shaders, uniforms] =
        capi::parse("__init__", args, kwds, {"self", "size", "mesh", "shaders", "uniforms"});
    capi::setattr(self, "size", size);
    capi::setattr(self, "mesh", mesh);
    capi::setattr(self, "shaders", shaders);
    capi::setattr(self, "uniforms", uniforms);
    capi::setattr(self, "cached_texture", Py_None);
    return capi::none();
}

// Only uniforms that are GLTextures are loaded, and Texture counts as one because it derives from
// that type. Other values are passed over.
owned model_load(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self] = capi::parse("load", args, kwds, {"self"});
    owned uniforms = capi::getattr(self, "uniforms");
    // A dictionary's values directly; anything else through its itervalues.
    owned values = capi::call_method(uniforms.get(), "itervalues");
    for (owned v : capi::iterate(values.get())) {
        if (capi::is_instance(v.get(), &GLTextureType)) capi::call_method(v.get(), "load_gltexture");
    }
    return capi::none();
}

owned model_program_uniforms(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, shader] = capi::parse("program_uniforms", args, kwds, {"self", "shader"});
    owned uniforms = capi::getattr(self, "uniforms");
    capi::call_method(shader, "set_uniforms", uniforms.get());
    return capi::none();
}

owned model_get_size(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self] = capi::parse("get_size", args, kwds, {"self"});
    return capi::getattr(self, "size");
}

// The part of a model inside rect, moved so that the rect's corner is the
// origin.  A crop may hand back polygons of this model's own mesh, so the
// result is always a moved copy: this model's mesh never moves.
owned subsurface_of(PyObject* self, PyObject* rect) {
    auto [x, y, w, h] = capi::unpack<4>(rect);
    number vx(x), vy(y), vw(w), vh(h);
    owned own_mesh = capi::getattr(self, "mesh");
    // The rectangle is given by two corners and not by a size, so a rect of (10, 20, 30, 40) clips
    // from (10, 20) to (40, 60).
    Polygon* clip = make_rectangle(vx.as_double(), vy.as_double(), (vx + vw).as_double(), (vy + vh).as_double(), 0);
    if (!clip) capi::fail();
    owned clip_owner = owned::steal(as_object(clip));
    owned mesh = capi::call_method(own_mesh.get(), "crop", clip_owner);
    owned zero = capi::py_int(0);
    // If crop hands back this very mesh and the corner is already the origin, the model itself is
    // returned and not a copy. A caller that wants to change the result has to check for that
    // first.
    if (mesh.get() == own_mesh.get() && number(x) == number(zero) && number(y) == number(zero))
        return owned::borrow(self);
    // Moving by the negated corner brings a point at (10, 20) to (0, 0) for a rect that starts
    // there.
    mesh = capi::call_method(mesh.get(), "offset", (-vx).object(), (-vy).object(), zero);

    // The result is a plain Model even when self is a Texture. It shares the shaders and uniforms
    // objects with self, and a Texture's uniforms are None, so texture_class_subsurface has to
    // supply them afterwards.
    owned model_class = this_module.global("Model");
    owned shaders = capi::getattr(self, "shaders");
    owned uniforms = capi::getattr(self, "uniforms");
    owned rv = capi::call(model_class.get(), capi::tuple_of(vw, vh), own_mesh, shaders, uniforms);
    capi::setattr(rv.get(), "mesh", mesh.get());
    return rv;
}

owned model_subsurface(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, rect] = capi::parse("subsurface", args, kwds, {"self", "rect"});
    return subsurface_of(self, rect);
}

// Stands in for the initialisers of both bases: texture_init_body is run first, and the attributes
// that Model's methods read are then set here directly. The mesh is one rectangle of the full
// size.
owned texture_class_init(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, size, loader] = capi::parse("__init__", args, kwds, {"self", "size", "loader"});
    texture_init_body(self, size, loader);
    owned mesh = capi::call(as_object(geometry.mesh));
    capi::call_method(mesh.get(), "add_attribute", py_str("aTexCoord"), capi::py_int(2));
    auto [w, h] = capi::unpack<2>(size);
    capi::call_method(mesh.get(), "add_texture_rectangle", capi::py_float(0.0), capi::py_float(0.0), w, h,
                      capi::py_float(0.0), capi::py_float(0.0), capi::py_float(1.0), capi::py_float(1.0));
    capi::setattr(self, "size", size);
    capi::setattr(self, "mesh", mesh.get());
    capi::setattr(self, "shaders", capi::tuple_of("tavik.texture").get());
    // A dictionary naming the texture would make it refer to itself. The uniforms stay None, and
    // the methods below pass self where a Model would use its dictionary.
    capi::setattr(self, "uniforms", Py_None);
    capi::setattr(self, "cached_texture", Py_None);
    return capi::none();
}

// Model's version would ask None for its itervalues and fail, so the texture loads itself.
owned texture_class_load(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self] = capi::parse("load", args, kwds, {"self"});
    return capi::call_method(self, "load_gltexture");
}

owned texture_class_program_uniforms(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, shader] = capi::parse("program_uniforms", args, kwds, {"self", "shader"});
    capi::call_method(shader, "set_uniform", py_str("uTex0"), self);
    return capi::none();
}

owned texture_class_subsurface(PyObject*, PyObject* args, PyObject* kwds) {
    auto [self, rect] = capi::parse("subsurface", args, kwds, {"self", "rect"});
    owned rv = subsurface_of(self, rect);
    // When the whole texture came back there is nothing to fill in, and setting uniforms would
    // alter self. Otherwise the new Model gets the texture as its uTex0, which also keeps the
    // texture alive for as long as the Model holds that dictionary.
    if (rv.get() != self) {
        capi::setattr(rv.get(), "uniforms", capi::dict_of({{"uTex0", self}}).get());
    }
    return rv;
}

// Wraps a function as a table entry. The lambda is noexcept, so an exception leaving it would end
// the process, and the call therefore runs inside capi::guard. The METH_KEYWORDS flag makes Python
// call it with three arguments, although the table stores it as a two-argument PyCFunction.
template <auto F>
PyMethodDef function(const char* name) {
    return {name,
            reinterpret_cast<PyCFunction>(
                reinterpret_cast<void (*)()>(+[](PyObject* m, PyObject* args, PyObject* kwds) noexcept -> PyObject* {
                    return capi::guard([&] { return F(m, args, kwds); });
                })),
            METH_VARARGS | METH_KEYWORDS, nullptr};
}

PyMethodDef model_functions[] = {
    function<&model_init>("__init__"),
    function<&model_load>("load"),
    function<&model_program_uniforms>("program_uniforms"),
    function<&model_get_size>("get_size"),
    function<&model_subsurface>("subsurface"),
    capi::end_of_methods,
};

// These replace the Model functions that depend on uniforms. Model's get_size has no entry here
// because it reads only size, which texture_class_init sets.
PyMethodDef texture_class_functions[] = {
    function<&texture_class_init>("__init__"),
    function<&texture_class_load>("load"),
    function<&texture_class_program_uniforms>("program_uniforms"),
    function<&texture_class_subsurface>("subsurface"),
    capi::end_of_methods,
};

const char model_doc[] =
    "\n    A Model is something that can be placed in the render tree, and contains\n"
    "    the information required to draw it to the screen.\n    ";
const char texture_doc[] =
    "\n    A Texture is a Model and a GLTexture at the same time: its texture\n"
    "    coordinates run from (0.0, 0.0) to (1.0, 1.0), so the GLTexture can\n"
    "    represent it.\n    ";

}  // namespace

void add_model_classes(PyObject* module) {
    owned model =
        capi::make_class("tavik.gl2.gl2texture", "Model", {as_object(&PyBaseObject_Type)}, model_doc, model_functions);
    // Model has to exist first, as it is a base. GLTexture is listed before it, so a name found in
    // both is taken from GLTexture unless the table here defines it.
    owned texture = capi::make_class("tavik.gl2.gl2texture", "Texture", {as_object(&GLTextureType), model.get()},
                                     texture_doc, texture_class_functions);
    capi::add(module, "Model", model);
    capi::add(module, "Texture", texture);
}

}  // namespace tavik::gl2::texture_module
