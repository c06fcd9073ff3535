// Under AddressSanitizer or ThreadSanitizer an allocation the allocator refuses returns null,
// as the C library's does, instead of ending the process: the archive library's own answer
// to a request it cannot meet is what the tests check.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
