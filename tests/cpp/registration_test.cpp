// The launcher's registration table as generated from the module list:
// its rows in the launcher's own order, each naming the init function that
// the module hook finds for the row's last name component.
#include "ios/native_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Both the order and the names count, since the test compares the table with this list as a whole.
// A module added to or removed from the generated table needs the same change here.
const std::vector<std::string> expected_rows = {
    "_tavik",
    "_tavikbidi",
    "pyobjus.pyobjus",
    "gorble_sdl2.font",
    "gorble_sdl2.display",
    "gorble_sdl2.mouse",
    "gorble_sdl2.key",
    "gorble_sdl2.scrap",
    "gorble_sdl2.transform",
    "gorble_sdl2.draw",
    "gorble_sdl2.controller",
    "gorble_sdl2.color",
    "gorble_sdl2.surface",
    "gorble_sdl2.rect",
    "gorble_sdl2.joystick",
    "gorble_sdl2.image",
    "gorble_sdl2.gfxdraw",
    "gorble_sdl2.locals",
    "gorble_sdl2.rwobject",
    "gorble_sdl2.error",
    "gorble_sdl2.power",
    "gorble_sdl2.gorble_time",
    "gorble_sdl2.render",
    "gorble_sdl2.event",
    "tavik.pydict",
    "tavik.parsersupport",
    "tavik.style",
    "tavik.gl.gldraw",
    "tavik.gl.glenviron_shader",
    "tavik.gl.gl",
    "tavik.gl.glrtt_fbo",
    "tavik.gl.gltexture",
    "tavik.gl.glrtt_copy",
    "tavik.display.matrix",
    "tavik.display.accelerator",
    "tavik.display.render",
    "tavik.styledata.stylesets",
    "tavik.styledata.style_insensitive_functions",
    "tavik.styledata.style_functions",
    "tavik.styledata.style_activate_functions",
    "tavik.styledata.style_selected_hover_functions",
    "tavik.styledata.style_hover_functions",
    "tavik.styledata.style_selected_idle_functions",
    "tavik.styledata.style_selected_functions",
    "tavik.styledata.styleclass",
    "tavik.styledata.style_selected_insensitive_functions",
    "tavik.styledata.style_idle_functions",
    "tavik.styledata.style_selected_activate_functions",
    "tavik.text.ftfont",
    "tavik.text.texwrap",
    "tavik.text.textsupport",
    "tavik.gl2.gldraw",
    "tavik.gl2.glenviron_shader",
    "tavik.gl2.gl2draw",
    "tavik.gl2.glrtt_fbo",
    "tavik.gl2.gltexture",
    "tavik.gl2.uguugl",
    "tavik.gl2.gl2shader",
    "tavik.gl2.uguu",
    "tavik.gl2.gl2geometry",
    "tavik.gl2.gl2texture",
    "tavik.audio.taviksound",
};

// Looks an init function up by its exact name and returns the first match, or null when the table
// has none. Callers have to tell that null from a real match.
void (*hook_function(const std::string& init_name))() {
    for (std::size_t i = 0; i < native_init_count; i++)
        if (init_name == native_inits[i].name) return native_inits[i].init;
    return nullptr;
}

TEST(Registration, RowsInTheLaunchersOrder) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < registration_row_count; i++) names.emplace_back(registration_rows[i].name);
    // Vector equality checks the number of rows, their names and their order at once.
    EXPECT_EQ(names, expected_rows);
}

TEST(Registration, EachRowNamesTheInitOfItsLastComponent) {
    std::set<void (*)()> distinct;
    for (std::size_t i = 0; i < registration_row_count; i++) {
        const std::string name = registration_rows[i].name;
        const auto dot = name.rfind('.');
        // Keeps what follows the last dot: "tavik.gl2.gldraw" becomes "initgldraw". A name without
        // a dot is used whole, so "_tavik" becomes "init_tavik".
        const std::string init = "init" + name.substr(dot == std::string::npos ? 0 : dot + 1);
        // Must come before the comparison below: a null row and a failed lookup would otherwise be
        // equal and pass.
        ASSERT_NE(registration_rows[i].init, nullptr) << name;
        EXPECT_EQ(registration_rows[i].init, hook_function(init)) << name;
        distinct.insert(registration_rows[i].init);
    }
    // Five rows repeat another module's last component.
    EXPECT_EQ(distinct.size(), 57u);
}

}  // namespace
