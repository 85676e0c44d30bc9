#include "base/stack_guard.hpp"
#include <pthread.h>

namespace poc {
namespace {

// Left free below a nested body: the JVM's guard zones and the free stack it requires before it
// runs Java code (about 100 KiB together), then room to raise the error.
constexpr std::size_t kStackReserve = std::size_t{128} * 1024;

}  // namespace

thread_local constinit ThreadStack this_thread_stack
    __attribute__((tls_model("initial-exec"))) = {nullptr, nullptr, 0, false};

__attribute__((noinline)) void find_stack(ThreadStack& s) {
    s.found = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* end;
    std::size_t size;
    if (pthread_attr_getstack(&attr, &end, &size) == 0 && size > kStackReserve) {
        s.end = static_cast<const char*>(end);
        s.floor = s.end + kStackReserve;
    }
    pthread_attr_destroy(&attr);
}

void find_thread_stack() { (void)thread_stack(); }

}  // namespace poc
