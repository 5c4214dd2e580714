// One IPC call of the page as the host hands it to the router, and its reply.
#pragma once
#include <map>
#include <string>
#include <variant>

#include "common/result.hpp"

namespace ovd {

struct IpcPayload {
  bool is_raw = false;  // true: `raw` holds the body; false: `value` holds the JSON body
  json value;           // null when the page sent no body
  Bytes raw;
};

struct IpcRequest {
  std::string command;
  IpcPayload payload;
  std::map<std::string, std::string> headers;  // names in lower case

  // Header value by lower-case name, or nullptr.
  const std::string* header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
  }
};

// A JSON value (sent as compact JSON; ordered_json where member order is part
// of the reply) or raw bytes (an ArrayBuffer in the page).
using Reply = std::variant<json, ordered_json, Bytes>;
using CommandResult = Result<Reply>;

}  // namespace ovd
