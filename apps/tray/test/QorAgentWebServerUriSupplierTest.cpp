/*
 * Tests a supplier that makes a URI from the address, port and protocol in a JSON file. The file
 * is read in loadUri() and not in the constructor; the URI is then kept until the next load or
 * resetUri(), and a load that fails drops it. Each test writes the file into its own temporary
 * folder. getUri() throws while there is no URI, so callers check hasUri() first.
 */
#include "webserver/QorAgentWebServerUriSupplier.h"

#include "TrayTestSupport.h"
#include "errors/WinApiException.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace {

using tray::QorAgentWebServerUriSupplier;

class WebServerJson : public ::testing::Test {
protected:
    std::wstring path() const { return (folder_.path() / L"webserver.json").wstring(); }
    // Replaces the whole file. The stream closes on return, so the content is on its way to the
    // supplier's next load without a separate flush.
    void write(const std::string& content) const {
        std::ofstream out(folder_.path() / L"webserver.json", std::ios::binary | std::ios::trunc);
        out << content;
    }

    tray::test::TempFolder folder_;
};

TEST_F(WebServerJson, LoadsTheUriOnlyWhenAsked) {
    write(R"({"address": "127.0.0.1", "port": 8543, "protocol": "http"})");
    QorAgentWebServerUriSupplier supplier(path());
    EXPECT_FALSE(supplier.hasUri());
    supplier.loadUri();
    ASSERT_TRUE(supplier.hasUri());
    EXPECT_EQ("http://127.0.0.1:8543", supplier.getUri().toString());
}

TEST_F(WebServerJson, ReadsTheFileAgainOnEachLoad) {
    // Without a protocol the result is http, and further down "HTTPS" in capitals is accepted and
    // comes out in lower case.
    write(R"({"address": "localhost", "port": 1000})");
    QorAgentWebServerUriSupplier supplier(path());
    supplier.loadUri();
    write(R"({"address": "agent.example", "port": 2000, "protocol": "HTTPS"})");
    // The file has changed by now, but the supplier still gives the old URI until it is told to
    // load.
    EXPECT_EQ("http://localhost:1000", supplier.getUri().toString());
    supplier.loadUri();
    EXPECT_EQ("https://agent.example:2000", supplier.getUri().toString());
    supplier.resetUri();
    EXPECT_FALSE(supplier.hasUri());
}

TEST_F(WebServerJson, AFailedLoadLeavesNoUri) {
    struct Case {
        const char* content;  // nullptr: no file at all
        std::string failure;
    };
    // Each failure has its own report. Port 70000 lies above 65535 and fails the range check,
    // while 0 passes it and is refused later with a SyntaxException. A missing port is reported as
    // not convertible, a missing address as not extractable. Error 2 is the Windows code for a
    // file not found.
    const Case cases[] = {
        {nullptr, "WinApiException 2"},
        {"", "Could not parse json for WebServerDto"},
        {R"({"port": 80})", "Could not extract field [address] in json context [WebServerDto]"},
        {R"({"address": "a"})", "Could not convert field [port] in json context [WebServerDto]"},
        {R"({"address": "a", "port": 70000})", "Error: Port out of range during parse of WebServerDto"},
        {R"({"address": "a", "port": 80, "protocol": "ftp"})",
         "Could not convert [ftp] to [tray::types::WebProtocol]"},
        {R"({"address": "a", "port": 0})", "SyntaxException"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "no file");
        std::filesystem::remove(path());
        // A good load comes first, so that hasUri() being false afterwards shows the failed load
        // removed a URI that was there.
        write(R"({"address": "before", "port": 1})");
        QorAgentWebServerUriSupplier supplier(path());
        supplier.loadUri();
        if (c.content) {
            write(c.content);
        } else {
            std::filesystem::remove(path());
        }
        // Stays unchanged if nothing is thrown, and the comparison then fails with a readable
        // text.
        std::string failure = "no failure";
        try {
            supplier.loadUri();
        } catch (const tray::WinApiException& e) {
            failure = "WinApiException " + std::to_string(e.errorCode());
        } catch (const Poco::SyntaxException&) {
            // Poco::SyntaxException derives from Poco::Exception, so it has to be caught before
            // the general handler.
            failure = "SyntaxException";
        } catch (const Poco::Exception& e) {
            failure = e.message();
        }
        EXPECT_EQ(c.failure, failure);
        EXPECT_FALSE(supplier.hasUri());
        try {
            supplier.getUri();
            ADD_FAILURE() << "a URI without a load";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ("Argument (uri) out of range", e.what());
        }
    }
}

TEST_F(WebServerJson, ReadsAFileThatAnotherProgramHoldsOpenForWriting) {
    write(R"({"address": "localhost", "port": 3000})");
    // The writer permits others to read and write, but that is not enough: while it holds write
    // access, a reader that does not itself share writing gets a sharing violation. The supplier
    // must therefore open the file with FILE_SHARE_WRITE.
    HANDLE writer = CreateFileW(path().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    QorAgentWebServerUriSupplier supplier(path());
    EXPECT_NO_THROW(supplier.loadUri());
    CloseHandle(writer);
    EXPECT_EQ("http://localhost:3000", supplier.getUri().toString());
}

}  // namespace
