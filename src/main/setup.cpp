#include "main/setup.hpp"

#include <iostream>
#include <string>
#include <thread>

#include "common/assets.hpp"
#include "common/paths.hpp"
#include "common/written_folders.hpp"
#include "ovd_config.hpp"
#include "pinch/pinch.hpp"
#include "style_pack/manifest.hpp"

namespace ovd::setup {

namespace {
void make_dirs(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);  // a failure shows later, in the commands that use the folder
}
}  // namespace

void prepare_data(const Folders& folders) {
  if (folders.documents) {
    fs::path vector = *folders.documents / "Orvanta" / "maps" / "vector";
    make_dirs(vector);
    paths::set_vector_maps_folder(vector);
  }
  if (folders.app_data) {
    fs::path stylepack = *folders.app_data / "stylepack";
    make_dirs(stylepack);
    std::optional<std::string> builtin;
    if (auto a = assets::resolve_asset("vector/manifest.json")) builtin = std::string(a->data.begin(), a->data.end());
    style_pack::install_state(style_pack::load_state(builtin, stylepack, config::kAppVersion));

    fs::path models = *folders.app_data / "models";
    make_dirs(models);
    paths::set_models_folder(models);
  }
}

void setup_app(WebKitWebView* main_view) {
  prepare_data(Folders{paths::documents_dir(), paths::app_data_dir()});
  // The temporaries a crash left beside the user's files of earlier runs go,
  // away from the GUI thread (a folder on a slow disk).
  if (auto record = files::written_folders_record())
    std::thread([r = *record] { files::clean_written_folders(r); }).detach();
  if (main_view) pinch::connect_pinch_handler(main_view);
}

}  // namespace ovd::setup
