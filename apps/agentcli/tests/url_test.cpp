/*
 * Pins down the exact text the URL helpers give. Base addresses are joined from parts or completed
 * with a slash, while path segments and query values are escaped by two different rules. The tests
 * compare whole strings, except for refused parts, where the start of the exception's message is
 * compared.
 */
#include "common/url.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace agentcli {
namespace {

TEST(Url, BaseAddressFromWebServerJson) {
  EXPECT_EQ(baseUrlOf("http", "localhost", 8080), "http://localhost:8080/");
  EXPECT_EQ(baseUrlOf("https", "agent.example", 8443), "https://agent.example:8443/");
  // The scheme keeps its letter case, and port 0 is written out like any other.
  EXPECT_EQ(baseUrlOf("HTTP", "localhost", 0), "HTTP://localhost:0/");
  // An IPv6 address is bracketed once.
  EXPECT_EQ(baseUrlOf("http", "::1", 9000), "http://[::1]:9000/");
  EXPECT_EQ(baseUrlOf("http", "[fe80::1]", 9000), "http://[fe80::1]:9000/");
}

// webserver.json's protocol and address are joined as text: neither may carry the requests
// to another host, port or path.
TEST(Url, OnlyASchemeAndAHostMakeTheBaseAddress) {
  struct Case {
    const char* protocol;
    const char* address;
    const char* field;  // named in the error
  } cases[] = {
      {"http://127.0.0.1:39431/x?", "127.0.0.1", "protocol"},
      {"", "127.0.0.1", "protocol"},
      {"ftp", "127.0.0.1", "protocol"},
      {"http:", "127.0.0.1", "protocol"},
      {"http ", "127.0.0.1", "protocol"},
      {"http", "", "address"},
      {"http", "127.0.0.1:39431/x?", "address"},
      {"http", "127.0.0.1?x", "address"},
      {"http", "127.0.0.1#x", "address"},
      {"http", "user@127.0.0.1", "address"},
      {"http", "127.0.0.1 ", "address"},
      {"http", "127.0.0.1\tx", "address"},
      {"http", "127.0.0.1\r\nX-Header: 1", "address"},
      {"http", "127.0.0.1\\x", "address"},
  };
  for (const Case& c : cases) {
    try {
      // Protocol, address and port are fine except for the one part under test, so the error can
      // only be about that part.
      const std::string url = baseUrlOf(c.protocol, c.address, 4000);
      ADD_FAILURE() << c.protocol << " " << c.address << " gave " << url;
    } catch (const std::invalid_argument& e) {
      // rfind with position 0 matches only at the start, so this is a prefix test and the rest of
      // the message may change freely.
      EXPECT_EQ(std::string(e.what()).rfind(std::string("webserver.json: ") + c.field + " must be ", 0), 0u)
          << c.protocol << " " << c.address << ": " << e.what();
    }
  }
}

TEST(Url, BaseAddressWithOrWithoutTrailingSlash) {
  EXPECT_EQ(normalizeBaseUrl("http://127.0.0.1:1/"), "http://127.0.0.1:1/");
  EXPECT_EQ(normalizeBaseUrl("http://127.0.0.1:1"), "http://127.0.0.1:1/");
  EXPECT_EQ(normalizeBaseUrl("http://h/prefix"), "http://h/prefix/");
}

TEST(Url, PathSegmentEscapingKeepsAnIdInItsSegment) {
  EXPECT_EQ(escapePathSegment("0f3c-11_aa.b~"), "0f3c-11_aa.b~");
  EXPECT_EQ(escapePathSegment("../../info"), "..%2F..%2Finfo");
  // Dots stay plain within a longer segment, as above, but a segment of only one or two dots would
  // mean the current or parent directory.
  EXPECT_EQ(escapePathSegment(".."), "%2E%2E");
  EXPECT_EQ(escapePathSegment("."), "%2E");
  EXPECT_EQ(escapePathSegment("a b?c#d%e"), "a%20b%3Fc%23d%25e");
  EXPECT_EQ(escapePathSegment("id\r\n"), "id%0D%0A");
  EXPECT_EQ(escapePathSegment("\xC3\xA9"), "%C3%A9");
}

TEST(Url, QueryEscapingAsFormsDo) {
  EXPECT_EQ(escapeQuery("2021-03-04T01:04:05Z"), "2021-03-04T01%3A04%3A05Z");
  EXPECT_EQ(escapeQuery("C:\\My Data&x=1"), "C%3A%5CMy+Data%26x%3D1");
  // A space becomes a plus here, so a real plus has to be escaped to stay distinct.
  EXPECT_EQ(escapeQuery("a+b"), "a%2Bb");
}

}  // namespace
}  // namespace agentcli
