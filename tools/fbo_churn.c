/* Shows that the process growth of the first renderer's mode changes
   under Mesa's llvmpipe is the driver's: plain GL ES through SDL, none of
   our code.  Each cycle does what a mode change followed by a frame does
   to GL objects, and prints the resident set size.

   texture: a 512x512 texture object is uploaded, drawn with, presented and
            deleted each cycle.  The resident set grows by the texture's
            size (1 MiB) every cycle without bound.  It stays flat when the
            frame is finished with glFinish instead of presented, without
            the draw, with GALLIUM_DRIVER=softpipe, and in mode keep.
   keep:    the same with one texture object, specified anew every cycle:
            flat.
   fbo:     a 2048x2048 offscreen framebuffer texture is made, rendered
            into, copied from and deleted each cycle, as the framebuffer
            strategy's deinit and init did at every mode change: the
            resident set swings by its 16 MiB storage (the allocator keeps
            freed storage; MALLOC_MMAP_THRESHOLD_=1048576 keeps it flat).

     cc -O1 -o /tmp/fbo_churn tools/fbo_churn.c $(pkg-config --cflags --libs sdl2) -lGLESv2
     SDL_VIDEODRIVER=offscreen /tmp/fbo_churn texture 200
     SDL_VIDEODRIVER=offscreen /tmp/fbo_churn texture 200 0   # glFinish, no presentation
     SDL_VIDEODRIVER=offscreen /tmp/fbo_churn keep 200
     SDL_VIDEODRIVER=offscreen /tmp/fbo_churn fbo 120

   Arguments: mode, cycles, then 0 to finish frames with glFinish instead
   of presenting them.  Not part of the build or the tests: it takes tens
   of seconds and measures memory. */
#include <SDL2/SDL.h>
#include <GLES2/gl2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static long rss_kb(void) {
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    long kb = 0;
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "VmRSS:", 6) == 0) kb = atol(line + 6);
    if (f) fclose(f);
    return kb;
}

static GLuint sampling_program(void) {
    static const char* sources[2] = {
        "attribute vec2 p; varying vec2 t; void main() { t = p; gl_Position = vec4(p, 0.0, 1.0); }",
        "precision mediump float; uniform sampler2D s; varying vec2 t;"
        " void main() { gl_FragColor = texture2D(s, t); }"};
    GLuint program = glCreateProgram();
    for (int i = 0; i < 2; i++) {
        GLuint shader = glCreateShader(i ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER);
        glShaderSource(shader, 1, &sources[i], NULL);
        glCompileShader(shader);
        glAttachShader(program, shader);
        glDeleteShader(shader);
    }
    glBindAttribLocation(program, 0, "p");
    glLinkProgram(program);
    return program;
}

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "fbo";
    int cycles = argc > 2 ? atoi(argv[2]) : 60;
    int present = argc > 3 ? atoi(argv[3]) : 1;
    int fbo_mode = strcmp(mode, "fbo") == 0, keep = strcmp(mode, "keep") == 0;
    int edge = fbo_mode ? 2048 : 512;

    SDL_Init(SDL_INIT_VIDEO);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_Window* window = SDL_CreateWindow("churn", 0, 0, 400, 300, SDL_WINDOW_OPENGL);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : NULL;
    if (!context) {
        fprintf(stderr, "no GL context: %s\n", SDL_GetError());
        return 2;
    }
    printf("%s, %s\n", (const char*)glGetString(GL_RENDERER), (const char*)glGetString(GL_VERSION));

    static const float quad[] = {-1, -1, 1, -1, 1, 1, -1, 1};
    unsigned char* pixels = calloc((size_t)edge * edge, 4);
    GLuint program = sampling_program(), target = 0, kept = 0;
    glUseProgram(program);
    glGenTextures(1, &target);
    for (int i = 0; i <= cycles; i++) {
        GLuint texture = kept;
        if (!texture) glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, edge, edge, 0, GL_RGBA, GL_UNSIGNED_BYTE, fbo_mode ? NULL : pixels);
        if (fbo_mode) {
            /* What a render-to-texture strategy does between mode changes:
               draw into the framebuffer, copy a region out. */
            GLuint fbo = 0;
            glGenFramebuffers(1, &fbo);
            glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
            glViewport(0, 0, 64, 64);
            glClearColor(1, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glBindTexture(GL_TEXTURE_2D, target);
            glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, 64, 64, 0);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &fbo);
        }
        glViewport(0, 0, 400, 300);
        glClear(GL_COLOR_BUFFER_BIT);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
        glEnableVertexAttribArray(0);
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        if (present) SDL_GL_SwapWindow(window);
        else glFinish();
        if (keep) kept = texture;
        else glDeleteTextures(1, &texture);
        if (i % 20 == 0) printf("cycle %d: %ld kB\n", i, rss_kb());
    }
    free(pixels);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
