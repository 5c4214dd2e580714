#include "main/gpu.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "common/text.hpp"

namespace ovd::gpu {

namespace {
const char* const kRendererVars[] = {"WEBKIT_FORCE_DMABUF_RENDERER", "WEBKIT_DMABUF_RENDERER_FORCE_SHM",
                                     "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE",
                                     "WEBKIT_FORCE_COMPOSITING_MODE"};
const char* kNoWayland = "NVIDIA без Wayland (X11 не проверен) — не трогаю";

bool reachable(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}
}  // namespace

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

GpuDecision decide(const GpuInputs& in) {
  if (in.opt_out) {
    std::string t = text::trim_unicode(*in.opt_out);
    if (!t.empty() && t != "0" && !text::iequals_ascii(t, "false"))
      return {'a', "OVD_NO_GPU_TWEAKS задан — ничего не меняю", {}};
  }
  if (in.renderer_var_set) return {'b', "переменные рендерера WebKit заданы пользователем — не трогаю", {}};
  if (!in.nvidia) return {'c', "драйвер NVIDIA не обнаружен", {}};
  if (in.gdk_backend) {
    std::string t = text::trim_unicode(*in.gdk_backend);
    if (!t.empty()) {
      std::string first = t.substr(0, t.find(','));
      if (!text::iequals_ascii(first, "wayland")) return {'d', kNoWayland, {}};
    }
  }
  bool session_wayland = in.xdg_session && text::iequals_ascii(text::trim_unicode(*in.xdg_session), "wayland");
  if (!session_wayland && !in.wayland_display) return {'e', kNoWayland, {}};
  return {'f',
          "NVIDIA + Wayland: включаю GPU-композитинг WebKit (DMA-BUF рендерер + SHM)",
          {{"WEBKIT_FORCE_DMABUF_RENDERER", "1"}, {"WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1"}}};
}

std::string diagnostic_line(const GpuDecision& d) {
  std::string line = "[ovd gpu] " + d.message;
  if (!d.set.empty()) {
    line += ":";
    for (const auto& [k, v] : d.set) line += " " + k + "=" + v;
  }
  return line + "\n";
}

GpuInputs read_inputs() {
  GpuInputs in;
  in.nvidia = reachable("/proc/driver/nvidia/version") || reachable("/sys/module/nvidia");
  in.xdg_session = env_value("XDG_SESSION_TYPE");
  in.wayland_display = env_value("WAYLAND_DISPLAY").has_value();
  in.gdk_backend = env_value("GDK_BACKEND");
  for (const char* v : kRendererVars)
    if (std::getenv(v)) {
      in.renderer_var_set = true;
      break;
    }
  if (const char* o = std::getenv("OVD_NO_GPU_TWEAKS"); o && text::is_valid_utf8(o)) in.opt_out = std::string(o);
  return in;
}

void apply_gpu_env_workaround() {
  GpuDecision d = decide(read_inputs());
  for (const auto& [k, v] : d.set)
    if (::setenv(k.c_str(), v.c_str(), 1) != 0) std::abort();
  std::string line = diagnostic_line(d);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace ovd::gpu
