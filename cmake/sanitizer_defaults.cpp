// Default options of AddressSanitizer for every program of the sanitized build; ASAN_OPTIONS
// still overrides each of them.
//
// intercept_tls_get_addr=0: the leak check at exit walks the dynamic thread-local blocks it saw
// handed out, and this toolchain's runtime misreads them on this C library once a library opened
// with dlopen (libcurl, libcrypto) has such blocks: the check then crashes ("Tracer caught signal
// 11") and the program exits 1 after a run that passed. Without the interception those blocks
// are not scanned; what only they point to would show as a leak, which is the safe direction.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
