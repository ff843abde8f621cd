// Sanitizer settings compiled into every unit-test program, so that they
// hold however the test is started. Mesa's software rasteriser keeps blocks
// of a destroyed context for its worker threads now and then (seen in tests
// that lose and rebuild the device): the driver's own allocations, not ours.
// LeakSanitizer's scan of dynamic TLS blocks can crash its tracer at exit on
// a bogus block of Mesa's threads, so that scan is off.
extern "C" const char* __lsan_default_suppressions() { return "leak:swrast_dri.so\n"; }
extern "C" const char* __asan_default_options() { return "detect_leaks=1:intercept_tls_get_addr=0"; }
