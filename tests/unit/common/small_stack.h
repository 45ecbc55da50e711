#pragma once
// Runs work on a thread with the stack a macOS secondary thread gets
// (512 KiB), as the bridge's calls and the window's messages run there. A
// recursion that would overflow it on a Mac crashes the test here too.

#include <pthread.h>

#include <functional>

namespace quorvane::testing {

inline constexpr std::size_t macSecondaryThreadStack = 512 * 1024;

// False when the thread could not be started.
inline bool runOnSmallStack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, macSecondaryThreadStack);
    pthread_t thread;
    auto body = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    const bool started = pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work)) == 0;
    pthread_attr_destroy(&attributes);
    if (started) pthread_join(thread, nullptr);
    return started;
}

}  // namespace quorvane::testing
