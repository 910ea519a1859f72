// Mesa and libdbus keep small allocations for the life of the process, which LeakSanitizer
// would report at exit. The GL test binary therefore starts with leak checking off; the
// environment's ASAN_OPTIONS still override every other default.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
