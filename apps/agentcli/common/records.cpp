/*
 * Translates between the agent's JSON and the program's records. Each decoder parses the text into
 * a local tree, then an ObjectReader copies the named fields into a fresh record; a missing or
 * null field keeps its default, and a wrong type throws std::invalid_argument naming the field.
 * The encoders go the other way, building an ordered object so that fields are written in the
 * order they are set, and finish in dump.
 */
#include "records.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "json_text.h"

namespace agentcli {
namespace {

using nlohmann::json;

// Folds only the letters A to Z; all other bytes must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Names the field and the JSON type found but not the value, which could be a password.
[[noreturn]] void wrongType(const json& value, const std::string& field, const char* type) {
  throw std::invalid_argument("json: cannot unmarshal " + std::string(value.type_name()) + " into field " + field +
                              " of type " + type);
}

// Reads the fields of one JSON object by name, in any letter case.
class ObjectReader {
 public:
  // A null counts as an object without fields. The tree is held by reference, so it must outlive
  // the reader; the decoders keep it in a local.
  ObjectReader(const json& value, std::string record) : value_(value), record_(std::move(record)) {
    if (!value.is_object() && !value.is_null()) wrongType(value, record_, "object");
  }

  // Calls read for every key naming field that does not hold null (a later key wins).
  template <typename Read>
  void each(std::string_view field, Read read) const {
    if (!value_.is_object()) return;
    // The tree keeps its keys sorted, so "later" means by byte order and not by place in the text:
    // given both "Type" and "type", "type" is read last and wins.
    for (const auto& [key, v] : value_.items()) {
      if (equalsIgnoringCase(key, field) && !v.is_null()) read(v, record_ + "." + std::string(field));
    }
  }

  void text(std::string_view field, std::string& out) const {
    each(field, [&](const json& v, const std::string& name) {
      if (!v.is_string()) wrongType(v, name, "string");
      out = v.get<std::string>();
    });
  }

  void boolean(std::string_view field, bool& out) const {
    each(field, [&](const json& v, const std::string& name) {
      if (!v.is_boolean()) wrongType(v, name, "bool");
      out = v.get<bool>();
    });
  }

  void texts(std::string_view field, std::vector<std::string>& out) const {
    each(field, [&](const json& v, const std::string& name) {
      if (!v.is_array()) wrongType(v, name, "[]string");
      // Cleared so that a second matching key replaces the list instead of adding to it.
      out.clear();
      for (const json& item : v) {
        if (item.is_null()) {
          // A null item becomes an empty string, which keeps the other items at their positions.
          out.emplace_back();
          continue;
        }
        if (!item.is_string()) wrongType(item, name, "string");
        out.push_back(item.get<std::string>());
      }
    });
  }

  template <typename Nested>
  void object(std::string_view field, Nested nested) const {
    // The name grows with each level, so an error deep inside reads like
    // "TaskStatus.Value.StatusString".
    each(field, [&](const json& v, const std::string& name) { nested(ObjectReader(v, name)); });
  }

 private:
  const json& value_;
  std::string record_;
};

json parse(std::string_view text) { return parseJsonText(text); }

// A body is never sent with a value altered: bytes that are not UTF-8 would become
// U+FFFD, and the agent would store another password than the one typed.
std::string dump(const nlohmann::ordered_json& value) {
  try {
    // An indent of -1 writes the body on one line; strict makes the library throw on invalid UTF-8
    // instead of replacing or dropping bytes.
    return value.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::type_error&) {
    throw std::invalid_argument("a value to send is not UTF-8 text");
  }
}

}  // namespace

ClientInfo decodeClientInfo(std::string_view text) {
  json value = parse(text);
  ClientInfo info;
  ObjectReader r(value, "ClientInfo");
  r.text("Version", info.Version);
  r.text("BrandId", info.BrandId);
  r.object("Java", [&](const ObjectReader& java) { java.text("Version", info.JavaVersion); });
  return info;
}

AccountInfo decodeAccountInfo(std::string_view text) {
  json value = parse(text);
  AccountInfo info;
  ObjectReader r(value, "AccountInfo");
  r.text("AccountServer", info.AccountServer);
  r.text("StorageServer", info.StorageServer);
  r.text("Group", info.Group);
  r.text("Name", info.Name);
  r.text("MirrorServer", info.MirrorServer);
  r.texts("SlaveServers", info.SlaveServers);
  return info;
}

// Without "Value" both texts stay empty, and WaitForTask then shows "Busy" for an active task.
TaskStatus decodeTaskStatus(std::string_view text) {
  json value = parse(text);
  TaskStatus status;
  ObjectReader r(value, "TaskStatus");
  r.text("type", status.type);
  r.object("Value", [&](const ObjectReader& v) {
    v.object("AllProgress", [&](const ObjectReader& p) { p.text("Message", status.ProgressMessage); });
    v.text("StatusString", status.StatusString);
  });
  return status;
}

TaskResult decodeTaskResult(std::string_view text) {
  json value = parse(text);
  TaskResult result;
  ObjectReader r(value, "TaskResult");
  r.object("Error", [&](const ObjectReader& e) {
    // Any "Error" that is not null marks the task as failed, even without a "Message";
    // {"Error":null} and {} both mean success.
    result.hasError = true;
    e.text("Message", result.ErrorMessage);
  });
  return result;
}

RemoteTunnelInfo decodeRemoteTunnelInfo(std::string_view text) {
  json value = parse(text);
  RemoteTunnelInfo info;
  ObjectReader r(value, "RemoteTunnelInfo");
  r.boolean("remoteManagementEnabled", info.remoteManagementEnabled);
  r.text("accessType", info.accessType);
  r.text("password", info.password);
  return info;
}

WebServerRecord decodeWebServer(std::string_view text) {
  // Only the first value counts; what follows it is never read.
  json value = parseJsonText(text, false);
  WebServerRecord ws;
  ObjectReader r(value, "ws");
  r.text("Address", ws.Address);
  r.text("Protocol", ws.Protocol);
  r.each("Port", [&](const json& v, const std::string& name) {
    // The parser stores non-negative integers as unsigned, so 8080 is taken here. 70000 and -1
    // pass neither range check, and 80.5 is no integer, so all three end in the number error; a
    // quoted "80" is a wrong type.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 65535) {
      ws.Port = static_cast<std::uint16_t>(v.get<std::uint64_t>());
    } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 65535) {
      ws.Port = static_cast<std::uint16_t>(v.get<std::int64_t>());
    } else if (v.is_number()) {
      throw std::invalid_argument("json: cannot unmarshal number " + v.dump() + " into field " + name +
                                  " of type uint16");
    } else {
      wrongType(v, name, "uint16");
    }
  });
  return ws;
}

std::string encode(const RemoteTunnelInfo& info) {
  nlohmann::ordered_json body;
  body["remoteManagementEnabled"] = info.remoteManagementEnabled;
  body["accessType"] = info.accessType;
  // An empty password is left out altogether rather than sent as "".
  if (!info.password.empty()) body["password"] = info.password;
  return dump(body);
}

// Every field is sent, even when empty.
std::string encode(const CreateAccountInfo& info) {
  nlohmann::ordered_json body;
  body["serverName"] = info.serverName;
  body["serverPort"] = info.serverPort;
  body["groupName"] = info.groupName;
  body["groupCreateKey"] = info.groupCreateKey;
  body["accountName"] = info.accountName;
  body["accountPassword"] = info.accountPassword;
  body["accountEncryptionKey"] = info.accountEncryptionKey;
  return dump(body);
}

// The same fields as for creating an account, less groupCreateKey and plus restoreWorkspace.
std::string encode(const ReconnectAccountInfo& info) {
  nlohmann::ordered_json body;
  body["serverName"] = info.serverName;
  body["serverPort"] = info.serverPort;
  body["groupName"] = info.groupName;
  body["accountName"] = info.accountName;
  body["accountPassword"] = info.accountPassword;
  body["accountEncryptionKey"] = info.accountEncryptionKey;
  body["restoreWorkspace"] = info.restoreWorkspace;
  return dump(body);
}

}  // namespace agentcli
