// ThreadSanitizer's suppressions for the ICE tests. GLib and libnice are not
// built for it and lock with futexes it cannot see: only their own frames
// are named.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libnice.so\n"
           "deadlock:libglib-2.0.so\n"
           "deadlock:libnice.so\n";
}
#endif
