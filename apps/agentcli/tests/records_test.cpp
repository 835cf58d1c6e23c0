/*
 * Checks the JSON decoders and encoders of the records agentcli exchanges with its agent, by
 * feeding literal text in and comparing fields or text out. Decoding tests fix what is tolerated
 * (key case, unknown keys, null) and what ends in std::invalid_argument. Encoding tests compare
 * whole strings, so field order and omitted fields are part of what they hold fixed. The tests
 * share no state and can run in any order.
 */
#include "common/records.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace agentcli {
namespace {

TEST(Records, KeysMatchInAnyCaseAndUnknownKeysAreIgnored) {
  ClientInfo info = decodeClientInfo(R"({"version":"7.1","BRANDID":"acme","java":{"VERSION":"17"},"other":[1]})");
  EXPECT_EQ(info.Version, "7.1");
  EXPECT_EQ(info.BrandId, "acme");
  EXPECT_EQ(info.JavaVersion, "17");

  // StatusString comes from inside "value", and ProgressMessage from one level deeper,
  // value.allProgress.message; "Type" sits at the top.
  TaskStatus status = decodeTaskStatus(R"({"Type":"Active","value":{"statusstring":"Copying","allProgress":{"message":"m"}}})");
  EXPECT_EQ(status.type, "Active");
  EXPECT_EQ(status.StatusString, "Copying");
  EXPECT_EQ(status.ProgressMessage, "m");

  // A null Name decodes like an absent one, to the empty string, and is no type error.
  AccountInfo account = decodeAccountInfo(R"({"accountserver":"a","SlaveServers":["s1","s2"],"Name":null})");
  EXPECT_EQ(account.AccountServer, "a");
  EXPECT_EQ(account.SlaveServers, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(account.Name, "");
}

// hasError follows the presence of a non-null error, not its content: an empty object still marks
// the task as failed, though it brings no message.
TEST(Records, TaskResultErrorNullOrPresent) {
  EXPECT_FALSE(decodeTaskResult(R"({"Error":null})").hasError);
  EXPECT_FALSE(decodeTaskResult(R"({})").hasError);
  TaskResult failed = decodeTaskResult(R"({"error":{"message":"disk full"}})");
  EXPECT_TRUE(failed.hasError);
  EXPECT_EQ(failed.ErrorMessage, "disk full");
  EXPECT_TRUE(decodeTaskResult(R"({"Error":{}})").hasError);
}

TEST(Records, WrongTypesAndBrokenTextAreDecodingErrors) {
  EXPECT_THROW(decodeClientInfo(R"({"Version": 7})"), std::invalid_argument);
  EXPECT_THROW(decodeClientInfo(R"({"Java": "17"})"), std::invalid_argument);
  EXPECT_THROW(decodeClientInfo(R"([])"), std::invalid_argument);
  EXPECT_THROW(decodeClientInfo(R"({"Version": "7")"), std::invalid_argument);
  EXPECT_THROW(decodeClientInfo(""), std::invalid_argument);
  EXPECT_THROW(decodeRemoteTunnelInfo(R"({"remoteManagementEnabled": "yes"})"), std::invalid_argument);
  EXPECT_THROW(decodeAccountInfo(R"({"SlaveServers": "s1"})"), std::invalid_argument);
}

TEST(Records, WebServerJson) {
  struct Case {
    const char* json;
    bool ok;
    // Filled in member order, address, protocol, port, which differs from the order in the JSON
    // texts. Refused cases leave it empty and it is not read.
    WebServerRecord expected;
  } cases[] = {
      {R"({"address":"localhost","port":8080,"protocol":"http"})", true, {"localhost", "http", 8080}},
      {R"({"ADDRESS":"h","Port":65535,"PROTOCOL":"https","x":1})", true, {"h", "https", 65535}},
      {R"({"address":"h","port":0})", true, {"h", "", 0}},
      {R"({"address":"h","port":8080} trailing text is never read)", true, {"h", "", 8080}},
      {R"({"address":"h","port":70000})", false, {}},
      {R"({"address":"h","port":-1})", false, {}},
      {R"({"address":"h","port":80.5})", false, {}},
      {R"({"address":"h","port":"8080"})", false, {}},
      {R"({"address":5,"port":8080})", false, {}},
      {R"(["h", 8080])", false, {}},
      {R"({"address":"h",)", false, {}},
  };
  for (const auto& c : cases) {
    if (!c.ok) {
      EXPECT_THROW(decodeWebServer(c.json), std::invalid_argument) << c.json;
      continue;
    }
    // Port limits show in the table: 0 and 65535 decode, while 70000, -1, 80.5 and the string
    // "8080" are refused instead of being wrapped, cut or converted.
    WebServerRecord ws = decodeWebServer(c.json);
    EXPECT_EQ(ws.Address, c.expected.Address) << c.json;
    EXPECT_EQ(ws.Protocol, c.expected.Protocol) << c.json;
    EXPECT_EQ(ws.Port, c.expected.Port) << c.json;
  }
}

TEST(Records, BodiesInFieldOrder) {
  EXPECT_EQ(encode(RemoteTunnelInfo{true, "CUSTOM", "pw"}),
            R"({"remoteManagementEnabled":true,"accessType":"CUSTOM","password":"pw"})");
  // An empty password drops its key from the body altogether; it is not sent as "".
  EXPECT_EQ(encode(RemoteTunnelInfo{false, "VELMORA", ""}), R"({"remoteManagementEnabled":false,"accessType":"VELMORA"})");
  EXPECT_EQ(encode(CreateAccountInfo{"srv", 443, "g", "ck", "n", "p\"w", "ek"}),
            R"({"serverName":"srv","serverPort":443,"groupName":"g","groupCreateKey":"ck","accountName":"n",)"
            R"("accountPassword":"p\"w","accountEncryptionKey":"ek"})");
  EXPECT_EQ(encode(ReconnectAccountInfo{"[::1]", 8443, "g", "n", "p", "ek", true}),
            R"({"serverName":"[::1]","serverPort":8443,"groupName":"g","accountName":"n","accountPassword":"p",)"
            R"("accountEncryptionKey":"ek","restoreWorkspace":true})");
}

TEST(Records, ABodyWithTextThatIsNotUtf8IsNeverSentAltered) {
  // Three ways to be invalid UTF-8: E4 followed by a plain letter, a lead byte C3 with nothing
  // after it, and ED A0 80, which would encode the surrogate U+D800.
  for (const std::string& bad : {std::string("p\xE4sswort"), std::string("\xC3"), std::string("a\xED\xA0\x80")}) {
    try {
      encode(CreateAccountInfo{"srv", 443, "g", "ck", "n", bad, "ek"});
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      // The bad text stands in the password field, so the error message must not quote it.
      EXPECT_EQ(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(encode(RemoteTunnelInfo{true, "CUSTOM", "\xFF"}), std::invalid_argument);
}

}  // namespace
}  // namespace agentcli
