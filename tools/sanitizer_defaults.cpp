// Runtime settings of the sanitizer build, compiled into each of its
// executables: the sanitizers' default options, the leak suppressions, and
// the interpreter's object arenas made visible to the leak checker.
#include <sanitizer/lsan_interface.h>

#include <sys/mman.h>
#include <cstddef>
#include <mutex>
#include <set>
#include <utility>

#ifdef TAVIK_SYMBOLIZER
#define SYMBOLIZER ":external_symbolizer_path=" TAVIK_SYMBOLIZER
#else
#define SYMBOLIZER ""
#endif

extern "C" {

// Options given in ASAN_OPTIONS / UBSAN_OPTIONS still override these.  An
// allocation too large to make fails as it does in the release build (the
// interpreter raises MemoryError), rather than ending the process.
const char* __asan_default_options() {
    return "detect_leaks=1:allocator_may_return_null=1:strict_string_checks=1:detect_stack_use_after_return=1:"
           "check_initialization_order=1:strict_init_order=1" SYMBOLIZER;
}

const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1" SYMBOLIZER; }

// GCC's Objective-C runtime allocates its method lists and class tables
// with objc_malloc when classes are registered and keeps them for the life
// of the process in structures it hides from the leak checker, and the
// Foundation library makes a few once-per-process blocks the first time it
// logs; the reports carry no frame of ours (neither library keeps frame
// pointers, so the stacks end inside them).
const char* __lsan_default_suppressions() {
    return "leak:objc_malloc\nleak:class_copyMethodList\nleak:libgnustep-base.so\n";
}

// Shared libraries stay loaded for the life of the process, so that a leak
// report names the library that allocated the block (the GL driver is
// loaded and unloaded behind SDL's back, and a report about an unloaded
// library can name nothing).  The executable's definition takes the place
// of the C library's for every library.
int dlclose(void*) { return 0; }

}  // extern "C"

// The interpreter keeps its small objects in arenas it maps itself (its
// only use of mmap).  The leak checker scans the heap, globals and stacks
// but not such mappings, so every block an object points to (a list's
// items, a dictionary's table, a long string) would look leaked.  The link
// routes the archive's mmap64/munmap through here (--wrap), and each
// writable anonymous mapping is scanned as a root while it is mapped.
namespace {

std::mutex roots_lock;
std::set<std::pair<void*, std::size_t>>& roots() {
    static auto* r = new std::set<std::pair<void*, std::size_t>>;  // lives until exit
    return *r;
}

}  // namespace

extern "C" {

void* __real_mmap64(void* address, std::size_t length, int protection, int flags, int fd, off_t offset);
int __real_munmap(void* address, std::size_t length);

void* __wrap_mmap64(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
    void* p = __real_mmap64(address, length, protection, flags, fd, offset);
    if (p != MAP_FAILED && (flags & MAP_ANONYMOUS) && (protection & PROT_WRITE)) {
        std::lock_guard<std::mutex> hold(roots_lock);
        roots().insert({p, length});
        __lsan_register_root_region(p, length);
    }
    return p;
}

int __wrap_munmap(void* address, std::size_t length) {
    {
        std::lock_guard<std::mutex> hold(roots_lock);
        if (roots().erase({address, length})) __lsan_unregister_root_region(address, length);
    }
    return __real_munmap(address, length);
}

}  // extern "C"
