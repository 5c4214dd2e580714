// Start-up: the GPU work-around first, then the application context on a
// thread of its own (8 MiB stack), then the GUI event loop.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "common/asset_table.hpp"
#include "common/endpoints.hpp"
#include "common/startup_marks.hpp"
#include "host/host.hpp"
#include "main/gpu.hpp"
#include "main/router.hpp"
#include "main/setup.hpp"
#include "ovd_config.hpp"
#include "updater/relaunch.hpp"
#include "vector_maps/ovmap.hpp"

namespace {

struct AppContext {
  ovd::host::HostSettings settings;
};

void* build_app_context(void* out) {
  auto* ctx = static_cast<AppContext*>(out);
  ovd::assets::set_active_table(&ovd::assets::table());
  ctx->settings.main = ovd::host::WindowSettings{};
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  ovd::startup_marks::mark("main");
  ovd::gpu::apply_gpu_env_workaround();

  AppContext ctx;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  if (pthread_create(&thread, &attr, build_app_context, &ctx) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_setname_np(thread, "ovd-context");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  ovd::startup_marks::mark("context");

  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0 && ovd::config::kTestBuild) ctx.settings.automation = true;

  ovd::endpoints::read_stand_in_from_environment();
  ovd::updater::remember_program_path();
  std::vector<std::string> args(argv, argv + argc);
  int code =
      ovd::host::run(argc, argv, ctx.settings, ovd::router::dispatch_ipc_command, ovd::ovmap::serve_ovmap_request,
                     [](WebKitWebView* view, GtkWidget*) { ovd::setup::setup_app(view); });
  if (ovd::host::restart_requested()) {
    std::vector<char*> exec_args;
    for (auto& a : args) exec_args.push_back(a.data());
    exec_args.push_back(nullptr);
    // The installed program, not the deleted inode an update leaves behind.
    std::string program = ovd::updater::relaunch_path(ovd::updater::program_path(), std::getenv("APPIMAGE"));
    execv(program.c_str(), exec_args.data());
    std::cerr << "Orvanta Maps: перезапуск не удался: " << std::strerror(errno) << std::endl;
  }
  return code;
}
