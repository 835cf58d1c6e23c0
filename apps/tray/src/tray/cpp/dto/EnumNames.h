#pragma once

#include <Poco/Exception.h>

#include <cstddef>
#include <initializer_list>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace tray::types {

// Upper-case name <-> value table of one of the agent's enumerations.
template <typename E>
class NameTable {
public:
    NameTable(std::initializer_list<std::pair<const char*, E>> entries) {
        for (const auto& [name, value] : entries) {
            byName_.emplace(name, value);
            byValue_.emplace(value, name);
        }
    }

    std::optional<E> find(const std::string& upperName) const {
        const auto it = byName_.find(upperName);
        return it == byName_.end() ? std::nullopt : std::optional<E>(it->second);
    }

    const std::string* name(E value) const {
        const auto it = byValue_.find(value);
        return it == byValue_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, E> byName_;
    std::map<E, std::string> byValue_;
};

// The demangled name of an enumeration type, for error texts.
std::string typeNameOf(const std::type_info& type);

namespace detail {
inline std::string toUpperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}
}  // namespace detail

// Reads one word and looks it up in any letter case; an unknown word fails the stream
// and leaves the value as it was.
template <typename E>
std::istream& readEnum(std::istream& in, E& value, const NameTable<E>& table) {
    std::string word;
    if (!(in >> word)) {
        return in;
    }
    if (const auto found = table.find(detail::toUpperAscii(word))) {
        value = *found;
    } else {
        in.setstate(std::ios::failbit);
    }
    return in;
}

// Writes the value's name; a value without a name writes nothing and fails the stream.
template <typename E>
std::ostream& writeEnum(std::ostream& out, E value, const NameTable<E>& table) {
    if (const std::string* name = table.name(value)) {
        out << *name;
    } else {
        out.setstate(std::ios::failbit);
    }
    return out;
}

// The whole text must be exactly one name, in any letter case, without blanks around it.
template <typename E>
E enumFromText(const std::string& text, const NameTable<E>& table) {
    bool whole = !text.empty();
    for (const char c : text) {
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            whole = false;
        }
    }
    if (whole) {
        if (const auto found = table.find(detail::toUpperAscii(text))) {
            return *found;
        }
    }
    throw Poco::BadCastException("Could not convert [" + text + "] to [" + typeNameOf(typeid(E)) + "]");
}

}  // namespace tray::types
