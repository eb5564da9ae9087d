/* A small shared object whose functions fault inside it, so a crash line
   can be checked to name this file and an offset inside these functions. */
static const int kReadOnly[1024] = {1};

__attribute__((noinline, visibility("default"))) void crash_object_write(void) {
    *(volatile int*)&kReadOnly[512] = 2;
}

__attribute__((noinline, visibility("default"))) int crash_object_read(const volatile int* p) { return *p; }
