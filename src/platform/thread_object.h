// One object per thread, kept on the heap. A thread's static TLS is carved
// out of its stack, and some threads start with little (SDL's audio thread
// has 64 KB), so anything larger than a few words kept per thread lives
// behind a per-thread pointer instead.
#pragma once

#include <memory>

namespace oxbow {

// Tag tells apart two uses of one type.
template <class T, class Tag = T>
T& thread_object() {
    thread_local std::unique_ptr<T> object;
    if (!object) object = std::make_unique<T>();
    return *object;
}

}  // namespace oxbow
