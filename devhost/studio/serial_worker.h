#pragma once
// One long-lived thread that runs jobs in the order they are given. A thread per job would
// cost its start-up each time and, with glibc, a malloc arena of its own each time: megabytes
// of resident memory that are never given back.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace devhost
{
class SerialWorker
{
public:
    SerialWorker();
    // Runs the jobs still queued, then joins the thread.
    ~SerialWorker();
    SerialWorker(const SerialWorker&)            = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Queues `job`; its result, or its exception, comes through the future.
    template <typename Job>
    auto Run(Job job) -> std::shared_future<decltype(job())>
    {
        auto task   = std::make_shared<std::packaged_task<decltype(job())()>>(std::move(job));
        auto result = task->get_future().share();
        Queue([task] { (*task)(); });
        return result;
    }

private:
    void Queue(std::function<void()> job);
    void Loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread thread_;
};
}  // namespace devhost
