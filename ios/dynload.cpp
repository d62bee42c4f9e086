// How the interpreter finds native modules.  They are all compiled into this
// executable: the import search still finds a stub file named after the
// module, but the hook below, instead of loading that file, returns the
// executable's own init function for the module's last name component.
#include "capi/python.h"

#include "ios/native_table.h"

#include <dlfcn.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

// The interpreter's own description of a file suffix (importdl.h).
enum filetype {
    SEARCH_ERROR,
    PY_SOURCE,
    PY_COMPILED,
    C_EXTENSION,
    PY_RESOURCE,
    PKG_DIRECTORY,
    C_BUILTIN,
    PY_FROZEN,
    PY_CODERESOURCE,
    IMP_HOOK
};
struct filedescr {
    const char* suffix;
    const char* mode;
    enum filetype type;
};
typedef void (*dl_funcptr)(void);

// NOLINTBEGIN(bugprone-reserved-identifier): the interpreter's import code
// links against these names.
extern const struct filedescr _PyImport_DynLoadFiletab[];
const struct filedescr _PyImport_DynLoadFiletab[] = {
    {".so", "rb", C_EXTENSION},
    {"module.so", "rb", C_EXTENSION},
    {nullptr, nullptr, SEARCH_ERROR},
};

dl_funcptr _PyImport_GetDynLoadFunc(const char* fqname, const char* shortname, const char* pathname, FILE* fp);
// NOLINTEND(bugprone-reserved-identifier)

}  // extern "C"

namespace {

dl_funcptr find_native_init(const char* name) {
    std::size_t lo = 0, hi = native_init_count;
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        int order = std::strcmp(native_inits[mid].name, name);
        if (order == 0) return native_inits[mid].init;
        if (order < 0) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

// Whether the found file lies in the interpreter's own lib-dynload folder:
// the standard library's shared modules are real shared objects here.
bool in_lib_dynload(const char* pathname) {
    char found[PATH_MAX], folder[PATH_MAX], lib_dynload[PATH_MAX];
    std::snprintf(lib_dynload, sizeof lib_dynload, "%s/lib/python2.7/lib-dynload", Py_GetPrefix());
    const char* slash = std::strrchr(pathname, '/');
    if (!slash) return false;
    std::snprintf(found, sizeof found, "%.*s", static_cast<int>(slash - pathname), pathname);
    if (!realpath(found, folder)) return false;
    if (!realpath(lib_dynload, found)) return false;
    return std::strcmp(folder, found) == 0;
}

dl_funcptr load_shared_module(const char* funcname, const char* pathname) {
    void* handle = dlopen(pathname, RTLD_NOW);
    if (!handle) {
        const char* error = dlerror();
        PyErr_SetString(PyExc_ImportError, error ? error : "dlopen failed");
        return nullptr;
    }
    return reinterpret_cast<dl_funcptr>(dlsym(handle, funcname));
}

}  // namespace

dl_funcptr _PyImport_GetDynLoadFunc(const char* fqname, const char* shortname, const char* pathname, FILE* fp) {
    char funcname[258];
    PyOS_snprintf(funcname, sizeof funcname, "init%.200s", shortname);
    if (pathname && in_lib_dynload(pathname)) return load_shared_module(funcname, pathname);
    return find_native_init(funcname);
}

void register_native_modules() {
    for (std::size_t i = 0; i < registration_row_count; i++)
        PyImport_AppendInittab(const_cast<char*>(registration_rows[i].name), registration_rows[i].init);
}
