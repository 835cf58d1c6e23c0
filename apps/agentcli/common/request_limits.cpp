/*
 * Runs a blocking exchange on a detached thread while the caller waits in two stages, first for
 * the connection, then for the finished answer. Both sides share one Progress record, guarded by
 * its mutex and announced through its condition variable. A stage that runs out throws
 * RequestTimeout; otherwise the caller gets the response or the exchange's own exception.
 */
#include "request_limits.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace agentcli {
namespace {

// Shared by the waiting caller and the exchange's thread, which may outlive the caller.
struct Progress {
  std::mutex mutex;
  std::condition_variable changed;
  bool connected = false;
  bool done = false;
  std::optional<HttpResponse> response;
  std::exception_ptr error;
};

// "30 s", or "1500 ms" for a limit that is not a whole number of seconds.
std::string limitText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

}  // namespace

HttpResponse exchangeWithinLimits(const RequestLimits& limits, const std::string& request,
                                  const BlockingExchange& exchange) {
  // The thread copies this pointer and `exchange`, so an exchange that finishes after a timeout
  // still writes into live memory.
  auto progress = std::make_shared<Progress>();
  std::thread([progress, exchange] {
    auto connected = [&progress] {
      std::lock_guard<std::mutex> lock(progress->mutex);
      progress->connected = true;
      progress->changed.notify_all();
    };
    std::optional<HttpResponse> response;
    std::exception_ptr error;
    // An exception leaving the thread's function would end the program through std::terminate, so
    // it is carried to the caller.
    try {
      response = exchange(connected);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(progress->mutex);
    progress->response = std::move(response);
    progress->error = error;
    progress->done = true;
    progress->changed.notify_all();
  }).detach();

  std::unique_lock<std::mutex> lock(progress->mutex);
  // Waking on `done` too reports an exchange that fails before connecting at once, not after the
  // whole connect limit.
  if (!progress->changed.wait_for(lock, limits.connect, [&] { return progress->connected || progress->done; })) {
    throw RequestTimeout(request + ": no connection within " + limitText(limits.connect), false);
  }
  if (!progress->changed.wait_for(lock, limits.answer, [&] { return progress->done; })) {
    throw RequestTimeout(request + ": no complete answer within " + limitText(limits.answer), true);
  }
  // Must come before the dereference below, because `response` is empty after a failure.
  if (progress->error) std::rethrow_exception(progress->error);
  return std::move(*progress->response);
}

}  // namespace agentcli
