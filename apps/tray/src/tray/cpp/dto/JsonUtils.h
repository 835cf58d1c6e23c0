#pragma once

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/Types.h>

#include <istream>
#include <string>

// Readers of single keys of the agent's JSON records. Each turns a POCO error raised while
// reading into a GenException of its kind that names the key and the record (the context)
// and nests the cause; other errors pass through unchanged.
namespace tray::json_utils {

enum class ReadKind : int { Convert = 0, Extract = 1, ExtractOptional = 2, Parse = 3 };

std::string readErrorText(ReadKind kind, const std::string& key, const std::string& context);

template <ReadKind Kind>
class GenException : public Poco::RuntimeException {
public:
    GenException(const std::string& key, const std::string& context, const Poco::Exception& cause)
        : Poco::RuntimeException(readErrorText(Kind, key, context), cause) {}

    const char* className() const noexcept override { return typeid(*this).name(); }
    Poco::Exception* clone() const override { return new GenException(*this); }
    void rethrow() const override { throw *this; }
};

using ConvertException = GenException<ReadKind::Convert>;
using ExtractException = GenException<ReadKind::Extract>;
using ExtractOptionalException = GenException<ReadKind::ExtractOptional>;
using ParseException = GenException<ReadKind::Parse>;

// The whole stream as one JSON object.
Poco::JSON::Object::Ptr parse(std::istream& in, const std::string& context);

// The value must hold exactly the wanted JSON type; absent or null fails.
std::string extractString(const Poco::JSON::Object& object, const std::string& key, const std::string& context);
Poco::Int64 extractInt64(const Poco::JSON::Object& object, const std::string& key, const std::string& context);
Poco::JSON::Object::Ptr extractObject(const Poco::JSON::Object& object, const std::string& key,
                                      const std::string& context);
Poco::JSON::Array::Ptr extractArray(const Poco::JSON::Object& object, const std::string& key,
                                    const std::string& context);

// The value converted by the JSON library's rules; absent or null fails.
int convertInt(const Poco::JSON::Object& object, const std::string& key, const std::string& context);
bool convertBool(const Poco::JSON::Object& object, const std::string& key, const std::string& context);

// Absent or null gives the default; anything else the value converted to text.
std::string extractOptional(const Poco::JSON::Object& object, const std::string& key, const std::string& defaultText,
                            const std::string& context);

// True when the key is present with a value other than null.
bool hasValue(const Poco::JSON::Object& object, const std::string& key);

}  // namespace tray::json_utils
