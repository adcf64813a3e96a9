// The app as built under AddressSanitizer (the build of ./scripts/test) only.
#ifdef __SANITIZE_ADDRESS__

// The web engine's own library frees some of its objects with a sized delete of another size
// than they were made with (inside the engine, no frame of ours), which AddressSanitizer stops
// the process for: the app ended as a live page closed. The web engine tests waive that check
// (tests/support/with-webengine); the app run from this build waives it the same way, as its
// default. What ASAN_OPTIONS sets still wins, and every other check stays on.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

#endif
