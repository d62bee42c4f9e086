// Runtime settings of the sanitizer build, compiled into each of its
// executables: the sanitizers' default options, the leak suppressions, the
// interpreter's object arenas and every running thread's stack made
// visible to the leak checker.
#include <sanitizer/lsan_interface.h>

#include <pthread.h>
#include <sys/mman.h>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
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

// The leak checker finds a running thread's stack, registers and static TLS
// through the sanitizer runtime's record of the thread, which it looks up by
// the thread's OS id.  The runtime keeps the record of an ended thread that
// was not created detached (the interpreter detaches its threads only after
// starting them; SDL joins or detaches its own later) with that id, and once
// the kernel hands the id to a new thread (ids wrap at pid_max, 32768 on many
// machines) the lookup finds the ended record first: nothing of the running
// thread is scanned, and all it holds (its thread_local destructors' records,
// SDL's error record, what its stack points to) would be reported leaked.
// So every thread started through pthread_create has its whole block (stack,
// static TLS and the thread descriptor with its pthread_setspecific slots,
// which glibc keeps together and pthread_getattr_np reports) scanned as a
// root while it runs, up to the last of its thread-exit destructors.
namespace {

struct thread_start {
    void* (*routine)(void*);
    void* arg;
};

struct thread_block {
    void* begin;
    std::size_t size;
    int rounds;  // destructor rounds left before the block is given up
};

thread_local thread_block own_block;  // trivially destructible: no exit record of its own
pthread_key_t block_key;
pthread_once_t block_key_made = PTHREAD_ONCE_INIT;

// Set again until glibc's last round of thread-specific destructors, so
// that the block stays a root while every other destructor runs.
void give_up_block(void* block) {
    auto* b = static_cast<thread_block*>(block);
    if (--b->rounds > 0) {
        pthread_setspecific(block_key, b);
        return;
    }
    __lsan_unregister_root_region(b->begin, b->size);
}

void* started(void* start_record) {
    const thread_start start = *static_cast<thread_start*>(start_record);
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* begin;
        std::size_t size;
        if (pthread_attr_getstack(&attr, &begin, &size) == 0) {
            own_block = {begin, size, PTHREAD_DESTRUCTOR_ITERATIONS};
            __lsan_register_root_region(begin, size);
            pthread_setspecific(block_key, &own_block);
        }
        pthread_attr_destroy(&attr);
    }
    std::free(start_record);
    return start.routine(start.arg);
}

}  // namespace

extern "C" {

// The runtime's own pthread_create, which this one calls; its plain name is
// a weak alias that this definition takes the place of, for every library.
int __interceptor_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg);

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*), void* arg) {
    pthread_once(&block_key_made, [] { pthread_key_create(&block_key, give_up_block); });
    auto* start = static_cast<thread_start*>(std::malloc(sizeof(thread_start)));
    if (!start) return EAGAIN;
    *start = {routine, arg};
    __lsan_ignore_object(start);  // the new thread frees it before it is a root
    const int result = __interceptor_pthread_create(thread, attr, started, start);
    if (result != 0) std::free(start);
    return result;
}

}  // extern "C"
