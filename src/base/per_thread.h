#pragma once
// One object per thread, made on the thread's first use and destroyed when the thread ends:
// what a `thread_local` variable gives, except under mingw-w64. There a thread_local lives
// in emulated TLS, whose storage winpthreads frees before the variable's destructor runs at
// thread exit, so the destructor works on freed memory: a buffer freed twice, the heap
// corrupted, and a crash somewhere later. On Windows the object therefore lives on the heap,
// held in a fiber-local slot whose callback destroys it when the thread ends.
#include <cstdint>

namespace velk {

namespace per_thread_detail {
using Destroy = void (*)(void*);
// A slot whose value, when not null, is passed to destroy as its thread ends.
std::uint32_t new_slot(Destroy destroy);
void* value(std::uint32_t slot);
void set_value(std::uint32_t slot, void* value);
}  // namespace per_thread_detail

// The calling thread's T (value-initialised on first use). There is one object per T type and
// thread, so each use names a type of its own.
template<typename T>
T& per_thread()
{
#ifdef _WIN32
    static const std::uint32_t slot = per_thread_detail::new_slot([](void* object) { delete static_cast<T*>(object); });
    if (void* object = per_thread_detail::value(slot))
        return *static_cast<T*>(object);
    T* made = new T();
    per_thread_detail::set_value(slot, made);
    return *made;
#else
    thread_local T object{};
    return object;
#endif
}

}  // namespace velk
