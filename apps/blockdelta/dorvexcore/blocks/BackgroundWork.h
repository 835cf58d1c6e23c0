#pragma once

#include <memory>

namespace dorvexcore {

// Runs one job at a time away from the caller's thread, so that the block walk can read the
// next run of blocks while its caller takes the blocks of the current one. The job must not
// touch the error queue: the queue belongs to the caller's thread.
class BackgroundWork {
 public:
  using Job = void (*)(void* context);

  virtual ~BackgroundWork() = default;
  // Runs job(context) elsewhere. Only one job runs at a time: the caller waits for the last
  // one before starting another. False when the job cannot be started; it then never runs.
  virtual bool Start(Job job, void* context) = 0;
  // Returns once the job started last has finished (at once when none is running).
  virtual void Wait() = 0;
};

// The platform's way; nothing when the platform offers none, and the walk then reads in
// turn. Destroying it waits for a job that has begun; a job that has not may never run. On
// Windows it keeps no thread of its own, so a library unloaded with handles still open never
// waits for a thread to end.
std::unique_ptr<BackgroundWork> MakeBackgroundWork();

}  // namespace dorvexcore
