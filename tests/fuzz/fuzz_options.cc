// Sanitizer settings of every fuzz target, built in so that a crash file
// reproduces with the bare binary. An allocation beyond 256 MiB fails as it
// would on the 32-bit device (the library must then report 4), instead of
// stopping the run as a sanitizer error; leaks are reported.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=256:detect_leaks=1";
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }
