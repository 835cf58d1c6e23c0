/*
 * Reads single values out of POCO JSON objects and gives failures one uniform shape. The readers
 * that can throw wrap their access in a lambda and hand it to guarded, whose template argument
 * picks the exception type and, through readErrorText, the wording. Strict reads use extract,
 * lenient ones use convert. No state is kept between calls, so their order does not matter.
 */
#include "dto/JsonUtils.h"

#include <Poco/JSON/Parser.h>

namespace tray::json_utils {

namespace {
std::string fieldIn(const std::string& key, const std::string& context) {
    return "field [" + key + "]" + " in json " + "context [" + context + "]";
}

// The lambda runs inside the try, so both the key lookup and the type conversion are covered.
template <ReadKind Kind, typename Read>
auto guarded(const std::string& key, const std::string& context, Read read) {
    try {
        return read();
    } catch (const Poco::Exception& cause) {
        throw GenException<Kind>(key, context, cause);
    }
}
}  // namespace

std::string readErrorText(ReadKind kind, const std::string& key, const std::string& context) {
    switch (kind) {
    case ReadKind::Convert:
        return "Could not convert " + fieldIn(key, context);
    case ReadKind::Extract:
        return "Could not extract " + fieldIn(key, context);
    case ReadKind::ExtractOptional:
        return "Could not extract optional " + fieldIn(key, context);
    case ReadKind::Parse:
        break;
    }
    // Parse has no key to name, so it leaves the switch: the context "TrayDto" gives "Could not
    // parse json for TrayDto".
    return "Could not parse json for " + context;
}

Poco::JSON::Object::Ptr parse(std::istream& in, const std::string& context) {
    return guarded<ReadKind::Parse>(std::string(), context, [&] {
        Poco::JSON::Parser parser;
        // A well-formed document whose root is an array fails here too, because extract demands an
        // object.
        return parser.parse(in).extract<Poco::JSON::Object::Ptr>();
    });
}

std::string extractString(const Poco::JSON::Object& object, const std::string& key, const std::string& context) {
    return guarded<ReadKind::Extract>(key, context, [&] { return object.get(key).extract<std::string>(); });
}

// No conversion takes place: the text "12" is refused although it looks like a number.
Poco::Int64 extractInt64(const Poco::JSON::Object& object, const std::string& key, const std::string& context) {
    return guarded<ReadKind::Extract>(key, context, [&] { return object.get(key).extract<Poco::Int64>(); });
}

Poco::JSON::Object::Ptr extractObject(const Poco::JSON::Object& object, const std::string& key,
                                      const std::string& context) {
    return guarded<ReadKind::Extract>(key, context,
                                      [&] { return object.get(key).extract<Poco::JSON::Object::Ptr>(); });
}

Poco::JSON::Array::Ptr extractArray(const Poco::JSON::Object& object, const std::string& key,
                                    const std::string& context) {
    return guarded<ReadKind::Extract>(key, context,
                                      [&] { return object.get(key).extract<Poco::JSON::Array::Ptr>(); });
}

// The text "8080" is accepted as well as the number 8080.
int convertInt(const Poco::JSON::Object& object, const std::string& key, const std::string& context) {
    return guarded<ReadKind::Convert>(key, context, [&] { return object.get(key).convert<int>(); });
}

bool convertBool(const Poco::JSON::Object& object, const std::string& key, const std::string& context) {
    return guarded<ReadKind::Convert>(key, context, [&] { return object.get(key).convert<bool>(); });
}

std::string extractOptional(const Poco::JSON::Object& object, const std::string& key, const std::string& defaultText,
                            const std::string& context) {
    return guarded<ReadKind::ExtractOptional>(key, context, [&] {
        // get yields an empty Var for a missing key, so absent and null take the same branch. An
        // empty string is a value and comes back as it is, not as the default.
        const Poco::Dynamic::Var value = object.get(key);
        return value.isEmpty() ? defaultText : value.convert<std::string>();
    });
}

bool hasValue(const Poco::JSON::Object& object, const std::string& key) {
    return object.has(key) && !object.get(key).isEmpty();
}

}  // namespace tray::json_utils
