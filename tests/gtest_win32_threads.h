// Debian's GoogleTest 1.12 builds a helper of its own tests on std::mutex, which the win32
// thread model of MinGW-w64 lacks. This stand-in takes its place; nothing here waits on it.
#pragma once
#include <atomic>

namespace testing {
namespace internal {
class Notification {
public:
    void Notify() { notified_ = true; }
    void WaitForNotification()
    {
        while (!notified_) {
        }
    }

private:
    std::atomic<bool> notified_{false};
};
}  // namespace internal
}  // namespace testing

#define GTEST_HAS_NOTIFICATION_ 1
