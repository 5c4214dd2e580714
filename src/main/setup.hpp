// The setup hook: data folders, the style-pack state, the pinch bridge.
#pragma once
#include <filesystem>
#include <optional>

typedef struct _WebKitWebView WebKitWebView;

namespace ovd::setup {

namespace fs = std::filesystem;

struct Folders {
  std::optional<fs::path> documents;
  std::optional<fs::path> app_data;
};

// Steps 1–3 (folders and state) over the given folders: testable without a display.
void prepare_data(const Folders& folders);

// The whole hook, run once on the GUI thread after the main window exists.
void setup_app(WebKitWebView* main_view);

}  // namespace ovd::setup
