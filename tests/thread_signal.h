// A flag one thread raises and another waits for: test programs order
// their threads by what each is known to have done, never by time.
#pragma once

#include <condition_variable>
#include <mutex>

namespace test_support {

class signal {
public:
    void raise() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            raised_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait(guard, [this] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

}  // namespace test_support
