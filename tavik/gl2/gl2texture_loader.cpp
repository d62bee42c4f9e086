// tavik.gl2.gl2texture's TextureLoader: it makes textures from surfaces
// (tiled when larger than the offscreen framebuffer) and renders, queues
// textures for upload, and deletes the names destroyed textures give back.
#include "tavik/gl2/gl2texture_module.h"

#include "capi/gc_fields.h"

#include <cmath>
#include <cstdint>

namespace tavik::gl2::texture_module {
namespace {

// Texture names sit in Python containers as integer objects, and this turns one back into a
// GLuint. The conversion can run script code, so the deleting loops check the context again after
// it and before they call GL.
GLuint to_gluint(PyObject* o) { return capi::to_int<std::uint32_t>(o, "GLuint"); }

// The table feeds the traverse, clear and dealloc slots of the type. A field that holds a Python
// reference has to be listed here, or the cycle collector would not see it.
constexpr PyObject* TextureLoader::*const loader_references[] = {&TextureLoader::draw, &TextureLoader::allocated,
                                                                 &TextureLoader::free_list, &TextureLoader::ftl_program,
                                                                 &TextureLoader::texture_load_queue};
using loader_gc = capi::gc_fields<TextureLoader, loader_references>;

// Each reference starts as None, so a loader whose __init__ has not run holds None where a set or
// list is expected. This is why loader_init tests the types of the old containers and not just for
// null.
PyObject* loader_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return capi::new_instance<TextureLoader>(type, [](TextureLoader* l) { loader_gc::set_none(l); });
}

int loader_init(PyObject* o, PyObject* args, PyObject* kwds) noexcept {
    return capi::guard_status([&] {
        auto [draw] = capi::parse("__init__", args, kwds, {"draw"});
        // The loader reads the draw object's shader cache at once and its
        // framebuffer later: it cannot work without one.
        capi::check_argument_type(draw, "draw", draw_type, capi::none_is::refused);
        TextureLoader* self = as_loader(o);
        // Initialised again, it keeps the GL names it made, which only it
        // deletes, and the size of the textures that still hold them.
        // (Held: copying them can run script code that initialises it yet again.)
        owned made = owned::borrow(self->allocated && PyAnySet_Check(self->allocated) ? self->allocated : nullptr);
        owned given_back = owned::borrow(self->free_list && PyList_Check(self->free_list) ? self->free_list : nullptr);
        // PySet_New takes null to mean an empty set, so a first initialisation and a repeated one
        // share this line.
        owned allocated = capi::check(PySet_New(made.get()));
        owned free_list = given_back ? capi::list_copy(given_back.get()) : capi::list_of();
        owned weakref = this_module.global("weakref");
        owned weak_set = capi::getattr(weakref.get(), "WeakSet");
        // The queue holds its textures weakly: waiting in it does not keep a texture alive, and
        // one that dies drops out by itself.
        owned queue = capi::call(weak_set.get());
        // The three new containers exist before the first field changes, so a failure while making
        // them leaves the loader as it was.
        capi::set_field(self->allocated, allocated.get());
        capi::set_field(self->free_list, free_list.get());
        capi::set_field(self->texture_load_queue, queue.get());
        capi::set_field(self->draw, draw);
        // A context already recorded stays, because the names carried over above belong to it and
        // not to whichever context is current now.
        if (!self->context.context) self->context = tavik::gles::current_context();

        // Held: making the key can run finalisers that initialise the draw
        // object again.
        owned cache = owned::borrow(reinterpret_cast<GL2Draw*>(draw.get())->shader_cache);
        owned parts = capi::tuple_of("tavik.ftl");
        owned program = capi::call_method(cache.get(), "get", parts);
        capi::check_cast(program.get(), program_type, capi::none_is::allowed);
        capi::set_field(self->ftl_program, program.get());
    });
}

}  // namespace

// Nothing is deleted here, as a context takes its names with it. Clearing the mark also lets
// add_allocated adopt whichever context is current when the next name is made. A loader with no
// context recorded, or with a living one, is left alone.
void forget_gone_context(TextureLoader* self) {
    if (!self->context.context || tavik::gles::is_alive(self->context)) return;
    self->context = {};
    owned none_made = capi::check(PySet_New(nullptr));
    owned none_given_back = capi::check(PyList_New(0));
    capi::set_field(self->allocated, none_made.get());
    capi::set_field(self->free_list, none_given_back.get());
}

// With no context recorded there is nothing to compare with, so the call passes.
void require_loader_context(const TextureLoader* self) {
    if (self->context.context) tavik::gles::require_made_in_current(self->context);
}

// The first name added while no context is recorded ties the loader to the current one, and later
// deletions are checked against that mark. The container is a set, so adding a name again changes
// nothing.
void add_allocated(TextureLoader* self, GLuint name) {
    if (!self->context.context) self->context = tavik::gles::current_context();
    capi::call_method(self->allocated, "add", capi::py_int(name));
}

namespace {

// Before the loader deletes its names: they are deleted in their context.
// Where it lives but is not current (another thread, or a window of
// script code's own made current over it) the call is refused and they
// stay; once it is gone they went with it and were forgotten.
void require_names_here(TextureLoader* self) {
    forget_gone_context(self);
    require_loader_context(self);
}

// Deletes every name the loader made, in their context; they are then no
// longer the loader's, and a texture still holding one is refused.
owned loader_quit(TextureLoader* self) {
    require_names_here(self);
    // The old set is held here and replaced in the loader before the first deletion. Script code
    // run by the loop then finds these names no longer listed, and names it adds go to the new set
    // and do not disturb the iteration.
    owned allocated = owned::borrow(self->allocated);
    owned none_left = capi::check(PySet_New(nullptr));
    capi::set_field(self->allocated, none_left.get());
    // This is a copy because script code run in the loop can change the loader's own mark, while
    // these names still belong to the context they were made in.
    const tavik::gles::context_mark context = self->context;
    for (owned name : capi::iterate(allocated.get())) {
        GLuint texture = to_gluint(name.get());
        // The loop's conversions and iteration run script code.
        if (context.context) tavik::gles::require_made_in_current(context);
        gl.glDeleteTextures()(1, &texture);
        name_deleted(context, texture);
    }
    return capi::none();
}

// The count is the size of the allocated set, so a name waiting in the free list is still counted
// until cleanup deletes it.
owned loader_get_texture_size(TextureLoader* self) {
    Py_ssize_t count = capi::length(self->allocated);
    return capi::tuple_of(self->total_texture_size, count);
}

// Without borders the result is the Texture itself. With any border it is a Model that draws only
// the inner part: the border pixels are in the texture but outside the rectangle, where filtering
// at a tile's edge can still read them.
owned loader_load_one_surface(TextureLoader* self, PyObject* args, PyObject* kwds) {
    auto [surf, bl, bt, br, bb] = capi::parse("load_one_surface", args, kwds, {"surf", "bl", "bt", "br", "bb"});
    owned size = capi::call_method(surf, "get_size");
    owned texture_class = this_module.global("Texture");
    owned tex = capi::call(texture_class.get(), size, as_object(self));
    capi::call_method(tex.get(), "from_surface", surf);
    if (!capi::truth(bl) && !capi::truth(bt) && !capi::truth(br) && !capi::truth(bb)) return tex;

    auto [w_item, h_item] = capi::unpack<2>(size.get());
    number w(w_item), h(h_item);
    owned mesh = capi::call(as_object(geometry.mesh));
    capi::call_method(mesh.get(), "add_attribute", py_str("aTexCoord"), capi::py_int(2));
    number pw = w - number(bl) - number(br);
    number ph = h - number(bt) - number(bb);
    // An empty surface would divide by zero below, so its mesh is left without a rectangle.
    if (capi::truth(w.get()) && capi::truth(h.get())) {
        number one(1.0);
        // The borders become fractions of the full texture. A width of 100 with borders of 1 on
        // both sides gives tl = 0.01 and tr = 0.99, and the rectangle is 98 wide.
        number tl = one * number(bl) / w, tt = one * number(bt) / h;
        number tr = one - one * number(br) / w, tb = one - one * number(bb) / h;
        capi::call_method(mesh.get(), "add_texture_rectangle", number(0.0).object(), number(0.0).object(), pw.object(),
                          ph.object(), tl.object(), tt.object(), tr.object(), tb.object());
    }
    owned model_class = this_module.global("Model");
    // The texture travels in the uniforms, where Model's load finds it among the values and loads
    // it.
    owned uniforms = capi::dict_of({{"uTex0", tex.get()}});
    owned shaders = capi::tuple_of("tavik.texture");
    return capi::call(model_class.get(), capi::tuple_of(pw, ph), mesh, shaders, uniforms);
}

owned axis_tile(int offset, int width, int before, int after) { return capi::tuple_of(offset, width, before, after); }

// Cuts a length into tiles that fit the limit once their borders are added. The widths leave the
// borders out, so each tile starts where the one before it ends. The borders lie only on sides
// that meet another tile.
owned texture_axis(int length, int limit, int border) {
    owned tiles = capi::check(PyList_New(0));
    auto append = [&](const owned& tile) { capi::append(tiles.get(), tile.get()); };
    // One tile is enough and has no neighbour, so it needs no border. A length of 0 gives a single
    // tile of width 0 when the limit is not negative.
    if (length <= limit) {
        append(axis_tile(0, length, 0, 0));
        return tiles;
    }
    // Each of two tiles has a border on its inner side only, which leaves limit - border for its
    // own pixels. With length 151, limit 100 and border 1, 151 is within 198 and the tiles are (0,
    // 76, 0, 1) and (76, 75, 1, 0). The sum is done in long long so that it cannot overflow an
    // int.
    if (static_cast<long long>(length) <= 2LL * (static_cast<long long>(limit) - border)) {
        int half = length / 2 - ((length % 2 < 0) ? 1 : 0);  // floor division
        int rest = length - half;
        append(axis_tile(0, rest, 0, border));
        append(axis_tile(rest, half, border, 0));
        return tiles;
    }
    // From three tiles on, the middle ones have a border on both sides, so each tile is planned
    // with that smaller room. Length 200, limit 70 and border 1 leave 68, and 200 / 68 rounds up
    // to 3 tiles.
    double room = static_cast<double>(static_cast<long long>(limit) - 2LL * border);
    if (room == 0.0) capi::float_division_by_zero();
    double count_d = std::ceil(1.0 * length / room);
    // A limit smaller than its two borders makes the room negative, and a positive length then
    // gives no tiles at all.
    if (count_d < 1.0) return tiles;
    long long count = static_cast<long long>(count_d);
    double step = length / count_d;
    auto boundary = [&](long long i) {
        // The last boundary is the length itself and not a rounded product, so the widths add up
        // exactly. For length 200 in 3 tiles the boundaries are 0, 66, 133 and 200, which gives
        // widths of 66, 67 and 67.
        return i == count ? length : static_cast<int>(std::trunc(static_cast<double>(i) * step));
    };
    for (long long i = 0; i < count; i++) {
        int start = boundary(i);
        append(axis_tile(start, boundary(i + 1) - start, i > 0 ? border : 0, i < count - 1 ? border : 0));
    }
    return tiles;
}

owned loader_texture_axis(TextureLoader*, PyObject* args, PyObject* kwds) {
    auto [length, limit, border] = capi::parse("texture_axis", args, kwds, {"length", "limit", "border"});
    int l = capi::to_int<int>(length), m = capi::to_int<int>(limit), b = capi::to_int<int>(border);
    return texture_axis(l, m, b);
}

owned loader_load_surface(TextureLoader* self, PyObject* surf) {
    owned size = capi::call_method(surf, "get_size");
    auto [width, height] = capi::unpack<2>(size.get());
    owned max_width = capi::py_int(self->max_texture_width), max_height = capi::py_int(self->max_texture_height);
    PyObject* me = as_object(self);
    // A surface within both limits becomes one texture, and since the borders are zero
    // load_one_surface returns the Texture without a Model around it.
    if (number(width) <= number(max_width) && number(height) <= number(max_height)) {
        owned zero = capi::py_int(0);
        return capi::call_method(me, "load_one_surface", surf, zero, zero, zero, zero);
    }
    // Neighbouring tiles overlap by one pixel on each side where they meet.
    owned one = capi::py_int(1);
    owned xaxis = capi::call_method(me, "texture_axis", width, max_width, one);
    owned yaxis = capi::call_method(me, "texture_axis", height, max_height, one);

    owned render_class = this_module.lookup("tavik.display.render.Render");
    owned rv = capi::call(render_class.get(), width, height);

    for (owned row : capi::iterate(yaxis.get())) {
        auto [y, h, bt, bb] = capi::unpack<4>(row.get());
        for (owned column : capi::iterate(xaxis.get())) {
            auto [x, w, bl, br] = capi::unpack<4>(column.get());
            number vx(x), vy(y), vw(w), vh(h), vbl(bl), vbt(bt), vbr(br), vbb(bb);
            // The piece cut out is the tile widened by its borders: a column (66, 67, 1, 1) reads
            // 69 pixels from x = 65. load_one_surface trims the borders from the mesh again, so
            // the tile is placed at its plain offset and meets its neighbours without a gap.
            number rect = capi::tuple_of(vx - vbl, vy - vbt, vw + vbl + vbr, vh + vbt + vbb);
            owned sub = capi::call_method(surf, "subsurface", rect.object());
            owned tile = capi::call_method(me, "load_one_surface", sub, bl, bt, br, bb);
            capi::call_method(rv.get(), "blit", tile, capi::tuple_of(x.get(), y.get()));
        }
    }
    return rv;
}

owned loader_render_to_texture(TextureLoader* self, PyObject* what) {
    owned size = capi::call_method(what, "get_size");
    owned texture_class = this_module.global("Texture");
    owned rv = capi::call(texture_class.get(), size, as_object(self));
    capi::call_method(rv.get(), "from_render", what);
    return rv;
}

// A name listed twice, or one no longer allocated, is not deleted again:
// GL may have given it to a new texture since.  The list is replaced
// first, so one bad name cannot stop every later frame's cleanup.
owned loader_cleanup(TextureLoader* self) {
    require_names_here(self);
    const tavik::gles::context_mark context = self->context;
    owned free_list = owned::borrow(self->free_list);
    owned fresh = capi::check(PyList_New(0));
    // The length is read again on each pass because script code run in the loop can change the
    // list.
    for (Py_ssize_t i = 0; i < capi::length(free_list.get()); i++) {
        owned name = capi::item(free_list.get(), i);
        // Held: the name's hash or comparison can initialise the loader
        // again, which drops the set being searched.
        owned allocated = owned::borrow(self->allocated);
        // For a free list of 7, 7 the first pass deletes the name and discards it from allocated,
        // so the second pass finds it missing here and skips it.
        if (!capi::contains(allocated.get(), name.get())) continue;
        GLuint texture = to_gluint(name.get());
        if (context.context) tavik::gles::require_made_in_current(context);  // after the script code above
        gl.glDeleteTextures()(1, &texture);
        capi::call_method(self->allocated, "discard", name);
        if (i == 0) capi::set_field(self->free_list, fresh.get());
    }
    capi::set_field(self->free_list, fresh.get());
    return capi::none();
}

// Loads at most one texture per call and returns true if it did. Textures that are already loaded
// are dropped from the queue on the way, without counting as the one. An empty queue raises
// KeyError from pop, which is turned into null and ends the loop with false.
owned loader_ready_one_texture(TextureLoader* self) {
    for (;;) {
        owned texture =
            capi::or_null_on(PyExc_KeyError, [&] { return capi::call_method(self->texture_load_queue, "pop"); });
        if (!texture) return capi::py_bool(false);
        owned loaded = capi::getattr(texture.get(), "loaded");
        if (!capi::truth(loaded.get())) {
            capi::call_method(texture.get(), "load");
            return capi::py_bool(true);
        }
    }
}

PyMethodDef loader_methods[] = {
    capi::method<&loader_quit>("quit", "Gets rid of this TextureLoader."),
    capi::method<&loader_get_texture_size>("get_texture_size", "Returns the amount of memory locked up in textures."),
    capi::method<&loader_load_one_surface>("load_one_surface", "Converts a surface into a texture."),
    capi::method<&loader_texture_axis>(
        "texture_axis",
        "Splits `length` up into multiple textures.\n\n"
        "This returns a series of (offset, width, left/top border, right/bottom border) tuples."),
    capi::method<&loader_load_surface>("load_surface"),
    capi::method<&loader_render_to_texture>("render_to_texture", "Renders `what` to a texture."),
    capi::method<&loader_cleanup>("cleanup",
                                  "This is called once per frame, to free textures that are no longer used."),
    capi::method<&loader_ready_one_texture>("ready_one_texture", "Called by GL2Draw to implement ready_one_texture."),
    capi::end_of_methods,
};

// The loader's fields as its pickled state sees them; none is an attribute.
constexpr char glint_name[] = "GLint";

const capi::field loader_fields[] = {
    capi::member<&TextureLoader::allocated, capi::exactly<&PySet_Type>>("allocated", capi::hidden),
    capi::member<&TextureLoader::draw, capi::instance_of<draw_type>>("draw", capi::hidden),
    capi::member<&TextureLoader::free_list, capi::exactly<&PyList_Type>>("free_list", capi::hidden),
    capi::member<&TextureLoader::ftl_program, capi::instance_of<program_type>>("ftl_program", capi::hidden),
    capi::typed_member<&TextureLoader::max_texture_height, glint_name>("max_texture_height", capi::hidden),
    capi::typed_member<&TextureLoader::max_texture_width, glint_name>("max_texture_width", capi::hidden),
    capi::member<&TextureLoader::texture_load_queue, capi::any_object>("texture_load_queue", capi::hidden),
    capi::member<&TextureLoader::total_texture_size>("total_texture_size", capi::hidden),
};

capi::pickle_spec loader_pickle{"TextureLoader", &TextureLoaderType, loader_fields};

}  // namespace

PyTypeObject TextureLoaderType = {
    CAPI_TYPE_HEAD,
    .tp_name = "tavik.gl2.gl2texture.TextureLoader",
    .tp_basicsize = sizeof(TextureLoader),
    .tp_dealloc = loader_gc::dealloc,
    .tp_flags = capi::default_flags | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = loader_gc::traverse,
    .tp_clear = loader_gc::clear,
    .tp_init = loader_init,
    .tp_new = loader_new,
};

void add_loader_type(PyObject* module) {
    capi::add_type(module, "TextureLoader", &TextureLoaderType,
                   {.methods = loader_methods, .fields = loader_fields, .pickle = &loader_pickle});
}

}  // namespace tavik::gl2::texture_module
