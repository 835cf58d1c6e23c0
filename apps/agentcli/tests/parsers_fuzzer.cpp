// Every reader of outside text in agentcli, fed the same bytes: none may crash, leak
// or read out of bounds, whatever it is given.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "cli/response_file.h"
#include "cli/validators.h"
#include "common/java_properties.h"
#include "common/records.h"
#include "common/rfc3339.h"
#include "common/secret_mask.h"
#include "common/url.h"
#include "common/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes carry no terminating zero, so readers must keep to the view's length.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // These five calls run outside the guard: they must accept arbitrary bytes, and an exception
  // from one of them would end the run as a crash.
  agentcli::parseJavaProperties(text);
  agentcli::redactSecrets(text);
  agentcli::escapePathSegment(text);
  agentcli::escapeQuery(text);
  agentcli::isUtf8(text);
  // The readers below may refuse input by throwing a std::exception. Each has its own guard, so
  // one refusal does not keep the later readers from seeing the same bytes.
  auto guarded = [](auto&& f) {
    try {
      f();
    } catch (const std::exception&) {
    }
  };
  guarded([&] { agentcli::ParseResponses(text); });
  guarded([&] { agentcli::formatRfc3339(agentcli::parseRfc3339(text)); });
  guarded([&] {
    // The decoded fields go straight into baseUrlOf, which thus gets unusual protocols, addresses
    // and ports.
    agentcli::WebServerRecord ws = agentcli::decodeWebServer(text);
    agentcli::baseUrlOf(ws.Protocol, ws.Address, ws.Port);
  });
  guarded([&] { agentcli::decodeTaskStatus(text); });
  guarded([&] { agentcli::decodeTaskResult(text); });
  guarded([&] { agentcli::decodeClientInfo(text); });
  guarded([&] { agentcli::decodeAccountInfo(text); });
  guarded([&] { agentcli::decodeRemoteTunnelInfo(text); });
  guarded([&] { agentcli::lengthValidatorOf(std::string(text)); });
  return 0;
}
