#include "host/gate.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

namespace ovd::host::gate {

namespace {

struct PluginOps {
  std::string_view plugin;
  std::initializer_list<std::string_view> ops;
};

// The allowed table: 121 entries in 14 plug-ins. Nothing is denied beyond
// what is absent here.
const PluginOps kAllowed[] = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "host_version"}},
    {"dialog", {"ask", "confirm", "message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs",
     {"copy_file", "exists", "mkdir", "open", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "remove", "stat", "write", "write_file", "write_text_file", "scope-app-index",
      "scope-app-recursive"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "theme",
      "title",
      "close",
      "hold_close",
      "internal_toggle_maximize",
      "minimize",
      "set_fullscreen"}},
};

bool wildcard_match(std::string_view pat, std::string_view s) {
  // '*' matches any run of characters, '/' included.
  std::size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
  while (i < s.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = i;
    } else if (p < pat.size() && pat[p] == s[i]) {
      ++p;
      ++i;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

std::string normalise(std::string_view path) {
  std::filesystem::path p = std::filesystem::path(std::string(path)).lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::optional<PluginCall> split_plugin_command(std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  if (command.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = command.substr(prefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return PluginCall{std::string(rest), ""};
  return PluginCall{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

bool is_allowed_operation(std::string_view plugin, std::string_view op) {
  for (const auto& p : kAllowed)
    if (p.plugin == plugin) return std::find(p.ops.begin(), p.ops.end(), op) != p.ops.end();
  return false;
}

std::optional<std::string> check(const Caller& caller, std::string_view command) {
  auto call = split_plugin_command(command);
  std::string name(command);
  if (!call) return name + " not allowed: not a plugin command";
  if (caller.window_label != "main" || !caller.local_page)
    return name + " not allowed on window \"" + caller.window_label + "\" for this page";
  if (!is_allowed_operation(call->plugin, call->op)) return name + " not allowed: the capability does not grant it";
  return std::nullopt;
}

bool url_in_scope(std::string_view url) {
  for (std::string_view pat : {"mailto:*", "tel:*", "http://*", "https://*"})
    if (wildcard_match(pat, url)) return true;
  return false;
}

bool open_path_in_scope(std::string_view path, std::string_view documents_dir) {
  if (path.empty() || path.front() != '/' || documents_dir.empty()) return false;
  std::string docs = normalise(documents_dir);
  std::string target = normalise(path);
  return target == normalise(docs + "/Orvanta") || target == normalise(docs + "/Orvanta/maps/vector");
}

}  // namespace ovd::host::gate
