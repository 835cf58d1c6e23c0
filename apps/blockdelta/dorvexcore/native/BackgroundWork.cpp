/*
 * Runs one job at a time on a worker thread kept between jobs. Start puts the job in a single slot
 * and wakes Loop, which empties the slot, runs the job and clears running_, the flag Wait waits
 * on. With one slot, a caller must Wait before the next Start. mutex_ guards the slot and both
 * flags.
 */
#include "dorvexcore/blocks/BackgroundWork.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace dorvexcore {
namespace {

// One thread, started with the first job and ended with the object.
class ThreadWork : public BackgroundWork {
 public:
  ThreadWork() = default;
  ~ThreadWork() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  ThreadWork(const ThreadWork&) = delete;
  ThreadWork& operator=(const ThreadWork&) = delete;

  bool Start(Job job, void* context) override {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { Loop(); });
      } catch (const std::system_error&) {
        // Nothing was posted and running_ is unchanged, so Wait does not block on this job, and a
        // later Start tries again to make the thread.
        return false;
      }
    }
    job_ = job;
    context_ = context;
    running_ = true;
    lock.unlock();
    changed_.notify_all();
    return true;
  }

  void Wait() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !running_; });
  }

 private:
  void Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || job_ != nullptr; });
      // The job is tested rather than stop_, so one posted before the destructor still runs before
      // the thread ends.
      if (job_ == nullptr) {
        return;
      }
      const Job job = job_;
      void* const context = context_;
      job_ = nullptr;
      lock.unlock();
      job(context);
      lock.lock();
      running_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  Job job_ = nullptr;
  void* context_ = nullptr;
  bool running_ = false;
  bool stop_ = false;
};

}  // namespace

std::unique_ptr<BackgroundWork> MakeBackgroundWork() { return std::make_unique<ThreadWork>(); }

}  // namespace dorvexcore
