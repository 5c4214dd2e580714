// The two update commands over an environment that tests can replace: how
// the install kind is probed, the updater's configuration, the install
// paths and where progress goes.
#pragma once
#include <functional>
#include <string>

#include "common/commands.hpp"
#include "common/ipc.hpp"
#include "updater/deb.hpp"
#include "updater/pending.hpp"
#include "updater/updater.hpp"

namespace ovd::updater {

struct Environment {
  std::function<BundleType()> bundle;                     // default: running_bundle_type()
  std::function<InstallKind()> probe;                     // default: detect_install_kind()
  std::function<Config(InstallKind, BundleType)> config;  // default: app_config
  std::string manual_page;                                // default: the maker's download page
  std::string package_name = "orvanta-desktop";
  deb::InstallPaths deb_paths;
  std::function<std::string()> appimage_path;          // default: $APPIMAGE
  std::function<void(const json& progress)> progress;  // default: the "update-progress" event
  PendingUpdates* table = nullptr;                     // default: the main view's
};

// The environment of the running program.
Environment app_environment();

CommandResult check_app_update(const Environment& env);
CommandResult install_app_update(std::uint32_t rid, const Environment& env);

// The rows of this subsystem's commands, for the router, and their bodies.
commands::Rows command_rows();
CommandResult check_app_update(const IpcRequest&);
CommandResult install_app_update(const IpcRequest&);

}  // namespace ovd::updater
