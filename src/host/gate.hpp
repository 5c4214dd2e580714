// The page's capability: which plug-in operations the page may call, from
// which window and page, and within which scopes.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace ovd::host::gate {

struct Caller {
  std::string window_label;  // "main", "map_viewer", ...
  bool local_page = false;   // the page is served from the embedded assets
};

// Splits "plugin:<name>|<op>"; nullopt when the name is not of that form.
struct PluginCall {
  std::string plugin;
  std::string op;
};
std::optional<PluginCall> split_plugin_command(std::string_view command);

// Whether the allowed table holds plugin/op.
bool is_allowed_operation(std::string_view plugin, std::string_view op);

// nullopt when the call may run; otherwise the refusal text, which names the command.
std::optional<std::string> check(const Caller& caller, std::string_view command);

// The opener's plugin-wide URL scope: mailto:*, tel:*, http://*, https://*.
bool url_in_scope(std::string_view url);
// The operation scope of open_path: exactly "<documents>/Orvanta" or
// "<documents>/Orvanta/maps/vector" (trailing separators and "." segments
// normalised; ".." is resolved lexically).
bool open_path_in_scope(std::string_view path, std::string_view documents_dir);

}  // namespace ovd::host::gate
