// What the leak checker of the sanitizer build (tests, and the program built with TREVOLAN_SANITIZE) does
// not report at exit: memory that system libraries, not ours, take for the life of the process and never
// give back. Under a real display Qt reaches the desktop's services through D-Bus (the accessibility
// bridge, the theme, input methods), and libdbus keeps its connection and its bookkeeping until the
// process ends; fontconfig keeps its caches; Qt keeps a few objects of its application. A leak in our own
// code is still reported: only stacks that pass through these libraries or Qt functions are suppressed.
// Linked into the program and the window tests; without the sanitizers the function is never called.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n"
         "leak:libfontconfig\n"
         "leak:QApplicationPrivate::initialize\n"
         "leak:QColormap::initialize\n";
}
