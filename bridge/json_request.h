#pragma once
// Reading a bridge request's JSON body, as both tools' method tables do. Header-only: the tools link
// jsoncpp themselves, the listener does not need it.
#include <json/json.h>

#include <memory>
#include <string>
#include <string_view>

namespace qor::bridge {

// The body as one JSON object; false when it is empty, not JSON or not an object.
inline bool readJsonObject(std::string_view body, Json::Value& root) {
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return !body.empty() && reader->parse(body.data(), body.data() + body.size(), &root, &errors) && root.isObject();
}

// A member read as text; one without a text form (absent, null, an object, an array) reads as absent.
inline bool jsonText(const Json::Value& root, const char* name, std::string& out) {
  const Json::Value& v = root[name];
  if (v.isNull() || v.isObject() || v.isArray()) return false;
  out = v.asString();
  return true;
}

}  // namespace qor::bridge
