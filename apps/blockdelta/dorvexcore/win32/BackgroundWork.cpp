#include "dorvexcore/blocks/BackgroundWork.h"

#include <windows.h>

namespace dorvexcore {
namespace {

using ShutdownQuery = BOOLEAN(WINAPI*)();

// A job of the system's thread pool. No thread of the library's own is ever waited for:
// destroying the work drops a callback that has not begun and waits for one that has, and
// neither needs the loader lock, which an unload holds. When the process is ending, its
// other threads are gone already, a callback with them, and there is nothing to wait for.
class PoolWork : public BackgroundWork {
 public:
  PoolWork()
      : work_(CreateThreadpoolWork(&PoolWork::Run, this, nullptr)),
        shutdownInProgress_(reinterpret_cast<ShutdownQuery>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")))) {}
  ~PoolWork() override {
    if (work_ == nullptr || (shutdownInProgress_ != nullptr && shutdownInProgress_())) {
      return;
    }
    WaitForThreadpoolWorkCallbacks(work_, TRUE);
    CloseThreadpoolWork(work_);
  }
  PoolWork(const PoolWork&) = delete;
  PoolWork& operator=(const PoolWork&) = delete;

  bool Valid() const { return work_ != nullptr; }

  bool Start(Job job, void* context) override {
    job_ = job;
    context_ = context;
    SubmitThreadpoolWork(work_);
    return true;
  }

  void Wait() override { WaitForThreadpoolWorkCallbacks(work_, FALSE); }

 private:
  static void CALLBACK Run(PTP_CALLBACK_INSTANCE, void* self, PTP_WORK) {
    auto* work = static_cast<PoolWork*>(self);
    work->job_(work->context_);
  }

  PTP_WORK work_;
  ShutdownQuery shutdownInProgress_;
  Job job_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace

std::unique_ptr<BackgroundWork> MakeBackgroundWork() {
  auto work = std::make_unique<PoolWork>();
  if (!work->Valid()) {
    return nullptr;
  }
  return work;
}

}  // namespace dorvexcore
