// A thread that writes the recorder's files while the emulated PC runs on:
// encoding (LZW for the GIF, deflate for the PNGs) costs about as much as
// the emulation itself, so the two run side by side. Jobs run one at a time
// in the order given, which keeps every file the same to the byte; the
// first job that fails stops the rest, and its reason is kept for the
// recorder's thread, which alone may end the run.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace host {

class OutputWorker {
 public:
  // A job returns "" when done, else why it failed.
  using Job = std::function<std::string()>;

  OutputWorker() = default;
  OutputWorker(const OutputWorker&) = delete;
  OutputWorker& operator=(const OutputWorker&) = delete;
  ~OutputWorker() { Finish(); }

  void Start(size_t maxQueued) {
    maxQueued_ = maxQueued;
    // The host's signals go to the emulation's thread, so that no write of
    // a file is cut short by one.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    thread_ = std::thread([this] { Run(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  // Queues a job; waits while maxQueued are waiting already, so that a slow
  // disk holds the run back instead of filling the memory.
  void Push(Job job) {
    std::unique_lock<std::mutex> lock(mutex_);
    spaceFree_.wait(lock, [this] { return jobs_.size() < maxQueued_; });
    jobs_.push_back(std::move(job));
    work_.notify_one();
  }

  // Runs what is queued, then ends the thread.
  void Finish() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    work_.notify_one();
    thread_.join();
  }

  bool Failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !error_.empty();
  }
  std::string Error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  void Run() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
        spaceFree_.notify_one();
        if (!error_.empty()) continue;  // after a failure nothing more is written
      }
      std::string error;
      try {
        error = job();
      } catch (const std::exception& e) {
        error = std::string("internal error: ") + e.what();
      }
      if (!error.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = error;
      }
    }
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable work_, spaceFree_;
  std::deque<Job> jobs_;
  size_t maxQueued_ = 1;
  bool closing_ = false;
  std::string error_;
};

}  // namespace host
