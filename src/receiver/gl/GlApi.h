#pragma once

// EGL and the OpenGL core API as the renderer uses them. EGL_NO_X11 keeps Xlib's macros out of
// every file that only draws; the window source includes Xlib itself.
#ifndef EGL_NO_X11
#define EGL_NO_X11
#endif
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES
#endif

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>
