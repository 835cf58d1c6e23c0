// How long one request to the agent may take. The agent runs on this machine, so the
// limits are generous; they exist so that a scheduled command ends with an error instead
// of waiting for ever on an agent that accepted a request and then stopped answering.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "system.h"

namespace agentcli {

struct RequestLimits {
  std::chrono::milliseconds connect;  // until the connection to the agent stands
  std::chrono::milliseconds answer;   // from then until the last byte of the answer
};

inline constexpr RequestLimits kRequestLimits{std::chrono::seconds(30), std::chrono::seconds(60)};

// A request that went past one of its limits: the agent may be there, but it is stuck.
class RequestTimeout : public TransportError {
 public:
  RequestTimeout(const std::string& text, bool connected) : TransportError(text, false), connected_(connected) {}
  // Whether its connection stood when it was cut, so that the request may have reached the
  // agent; cut before, nothing of it did.
  bool connected() const { return connected_; }

 private:
  bool connected_;
};

// What one blocking request does; it calls `connected` once its connection stands.
using BlockingExchange = std::function<HttpResponse(const std::function<void()>& connected)>;

// Runs `exchange` on a thread of its own and waits for it within the limits. Past a limit
// it throws RequestTimeout naming `request` (method and address) and the limit, and leaves
// the exchange to end by itself or with the process: a stuck socket call cannot be
// interrupted everywhere, and every timed-out request ends the program anyway. Whatever
// the exchange throws in time is thrown here.
HttpResponse exchangeWithinLimits(const RequestLimits& limits, const std::string& request,
                                  const BlockingExchange& exchange);

}  // namespace agentcli
