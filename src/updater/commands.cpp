// Command bodies of the application update.
#include "updater/commands.hpp"

#include <atomic>
#include <cstdlib>

#include "common/args.hpp"
#include "common/commands.hpp"
#include "common/endpoints.hpp"
#include "common/events.hpp"
#include "ovd_config.hpp"
#include "updater/texts.hpp"

namespace ovd::updater {

namespace {

// One installation at a time in this process.
std::atomic<bool> g_installing{false};

struct InstallingGuard {
  bool held;
  InstallingGuard() : held(!g_installing.exchange(true)) {}
  ~InstallingGuard() {
    if (held) g_installing = false;
  }
};

}  // namespace

Environment app_environment() {
  Environment env;
  env.bundle = running_bundle_type;
  env.probe = [] { return detect_install_kind(); };
  env.config = app_config;
  env.manual_page = endpoints::update_manual_page();
  env.appimage_path = [] {
    const char* v = std::getenv("APPIMAGE");
    return std::string(v ? v : "");
  };
  env.progress = [](const json& p) { emit_event("update-progress", p); };
  env.table = &pending_updates();
  return env;
}

CommandResult check_app_update(const Environment& env) {
  InstallKind kind = env.probe();
  OVD_TRY(updater, Updater::build(env.config(kind, env.bundle())));
  auto found = updater.check();
  if (!found) return fail(found.error());
  if (!*found) return Reply{json(nullptr)};
  Update& u = **found;

  ordered_json info;
  json date = nullptr;
  if (auto it = u.raw.find("pub_date"); it != u.raw.end() && it->is_string()) date = *it;
  std::string current = u.current_version, version = u.version;
  json body = u.notes ? json(*u.notes) : json(nullptr);
  json rid = nullptr, manual = nullptr;
  if (kind != InstallKind::manual)
    rid = env.table->add(std::move(u));
  else
    manual = env.manual_page;
  info["rid"] = rid;
  info["currentVersion"] = current;
  info["version"] = version;
  info["date"] = date;
  info["body"] = body;
  info["canAutoInstall"] = kind != InstallKind::manual;
  info["installKind"] = install_kind_word(kind);
  info["manualDownloadUrl"] = manual;
  return Reply{std::move(info)};
}

CommandResult install_app_update(std::uint32_t rid, const Environment& env) {
  InstallKind kind = env.probe();
  if (kind == InstallKind::manual) {
    env.table->remove(rid);
    return fail(texts::kManualOnly + env.manual_page);
  }
  InstallingGuard guard;
  if (!guard.held) return fail(texts::kBusy);
  auto update = env.table->take(rid);
  if (!update) return fail(missing_resource_text(rid));

  auto package = download(*update, [&](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    json p;
    p["downloaded"] = downloaded;
    p["total"] = total ? json(*total) : json(nullptr);
    env.progress(p);
  });
  if (!package) return fail(package.error());

  if (kind == InstallKind::deb) {
    if (!deb::looks_like_deb(*package)) return fail(texts::kNotDeb);
    if (auto checked = deb::check_control(*package, {env.package_name, update->version, update->current_version});
        !checked)
      return fail(checked.error());
    OVD_CHECK(deb::install_deb_package(*package, env.manual_page, env.deb_paths));
    return Reply{json(nullptr)};
  }
  OVD_CHECK(install_appimage(*package, env.appimage_path()));
  return Reply{json(nullptr)};
}

CommandResult check_app_update(const IpcRequest&) { return check_app_update(app_environment()); }

CommandResult install_app_update(const IpcRequest& req) {
  OVD_TRY(rid, ArgReader(req).u32("rid"));
  return install_app_update(rid, app_environment());
}

commands::Rows command_rows() {
  using commands::Runs;
  static constexpr commands::Row rows[] = {
      {"check_app_update", Runs::task, check_app_update},
      {"install_app_update", Runs::task, install_app_update},
  };
  return rows;
}

}  // namespace ovd::updater
