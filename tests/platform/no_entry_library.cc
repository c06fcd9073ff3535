// A loadable shared object without the archive library's entry point.
extern "C" __attribute__((visibility("default"))) int korvane_unrelated_export() { return 7; }
