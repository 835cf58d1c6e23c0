/*
 * Parses short JSON bodies into a WebServerDto and checks the fields and URI of the good ones and
 * the exact message for the bad ones. The address has to be a string, while the port may be a
 * number or numeric text. A missing or null protocol means http, its case does not matter, and
 * unknown fields are ignored. A bad body fails in create, except for port 0, which fails only when
 * the URI is built.
 */
#include "dto/WebServerDto.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <sstream>

namespace {

using tray::dto::config::WebServerDto;
using tray::types::WebProtocol;

std::unique_ptr<WebServerDto> read(const std::string& body) {
    std::istringstream in(body);
    return WebServerDto::create(in);
}

TEST(WebServerDto, BuildsTheUriFromItsFields) {
    struct Case {
        const char* body;
        WebProtocol protocol;
        std::uint16_t port;
        const char* uri;
    };
    // Ports 1 and 65535 are the ends of the range that gives a URI. Poco leaves a scheme's default
    // port out of the text, so http with port 80 would print without ":80"; with https it stays.
    const Case cases[] = {
        {R"({"address": "localhost", "port": 8543})", WebProtocol::Http, 8543, "http://localhost:8543"},
        {R"({"address": "127.0.0.1", "port": 1, "protocol": null})", WebProtocol::Http, 1, "http://127.0.0.1:1"},
        {R"({"protocol": "http", "port": 65535, "address": "agent"})", WebProtocol::Http, 65535,
         "http://agent:65535"},
        {R"({"address": "agent", "port": "80", "protocol": "hTTpS"})", WebProtocol::Https, 80, "https://agent:80"},
        {R"({"address": "agent", "port": 8080.0, "extra": {}})", WebProtocol::Http, 8080, "http://agent:8080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto dto = read(c.body);
        EXPECT_EQ(c.protocol, dto->protocol());
        EXPECT_EQ(c.port, dto->port());
        Poco::URI uri;
        dto->uri(uri);
        EXPECT_EQ(c.uri, uri.toString());
    }
}

TEST(WebServerDto, RefusesBadFilesWithTheirTexts) {
    struct Case {
        const char* body;
        std::string failure;
    };
    // A bare string is valid JSON but no object, and gets the same message as an empty body. The
    // ports 65536 and -1 lie just outside the accepted range.
    const Case cases[] = {
        {"", "Could not parse json for WebServerDto"},
        {"\"address\"", "Could not parse json for WebServerDto"},
        {R"({"port": 80})", "Could not extract field [address] in json context [WebServerDto]"},
        {R"({"address": 10, "port": 80})", "Could not extract field [address] in json context [WebServerDto]"},
        {R"({"address": "a"})", "Could not convert field [port] in json context [WebServerDto]"},
        {R"({"address": "a", "port": null})", "Could not convert field [port] in json context [WebServerDto]"},
        {R"({"address": "a", "port": "eighty"})", "Could not convert field [port] in json context [WebServerDto]"},
        {R"({"address": "a", "port": 65536})", "Error: Port out of range during parse of WebServerDto"},
        {R"({"address": "a", "port": -1})", "Error: Port out of range during parse of WebServerDto"},
        {R"({"address": "a", "port": 80, "protocol": "ftp"})",
         "Could not convert [ftp] to [tray::types::WebProtocol]"},
        {R"({"address": "a", "port": 80, "protocol": 1})", "Could not convert [1] to [tray::types::WebProtocol]"},
        {R"({"address": "a", "port": 80, "protocol": true})",
         "Could not convert [true] to [tray::types::WebProtocol]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        try {
            read(c.body);
            ADD_FAILURE() << "read";
        } catch (const Poco::Exception& e) {
            // message() holds the bare text, whereas displayText() would put the exception's name
            // in front.
            EXPECT_EQ(c.failure, e.message());
        }
    }
}

TEST(WebServerDto, PortZeroPassesTheRecordButGivesNoUri) {
    const auto dto = read(R"({"address": "localhost", "port": 0})");
    EXPECT_EQ(0, dto->port());
    Poco::URI uri;
    // Zero fits the port's range, so parsing accepts it, and the error comes from uri().
    EXPECT_THROW(dto->uri(uri), Poco::SyntaxException);
}

}  // namespace
