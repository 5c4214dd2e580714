#include "voice/recognizer.hpp"

#include <sched.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <thread>

#include "common/text.hpp"
#include "voice/capture.hpp"
#include "voice/messages.hpp"
#include "voice/transcript.hpp"

namespace ovd::voice {

namespace {

std::atomic<std::uint64_t> g_abort_checks{0};

// The library's first error line on this thread since the call began: its
// own description of a failure it reports only through its log (later lines
// only say which caller gave up).
thread_local std::string t_library_error;

void library_log(enum ggml_log_level level, const char* line, void*) {
  if (level == GGML_LOG_LEVEL_ERROR && line) {
    std::string s = text::trim_unicode(line);
    if (!s.empty() && t_library_error.empty()) t_library_error = std::move(s);
  }
}

void route_library_log() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(library_log, nullptr); });
}

std::string library_error(int status) {
  if (!t_library_error.empty()) return t_library_error;
  return "код " + std::to_string(status);
}

struct StateFree {
  void operator()(whisper_state* s) const { whisper_free_state(s); }
};

}  // namespace

bool voice_abort_requested(void*) {
  g_abort_checks.fetch_add(1, std::memory_order_relaxed);
  return voice_cancel_flag().load();
}

std::uint64_t abort_checks() { return g_abort_checks.load(); }

Result<std::shared_ptr<whisper_context>> SpeechModelCache::get(const Result<fs::path>& path) {
  std::lock_guard lock(mutex_);
  if (context_) return context_;
  if (!path) return fail(path.error());
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(*path, ec);
  if (ec) return fail(msg::kNoModel);
  if (size != kModelSize) return fail(msg::kModelIncomplete);
  route_library_log();
  t_library_error.clear();
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(path->c_str(), params);
  if (!ctx) return fail(std::string(msg::kModelNotOpened) + library_error(0));
  context_ = std::shared_ptr<whisper_context>(ctx, whisper_free);
  return context_;
}

SpeechModelCache& speech_model_cache() {
  static SpeechModelCache cache;
  return cache;
}

namespace {

// The processors this process may run on (its affinity, as a scheduler
// restricts them), and how many distinct cores they sit on: a second
// hardware thread of a busy core adds little to the matrix work and makes
// every barrier wait for the slower of the two.
struct Processors {
  int allowed = 0;
  int cores = 0;
};

Processors allowed_processors() {
  Processors p;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    p.allowed = static_cast<int>(std::thread::hardware_concurrency());
    p.cores = p.allowed;
    return p;
  }
  p.allowed = CPU_COUNT(&set);
  std::set<std::pair<std::string, std::string>> cores;
  bool known = true;
  for (int cpu = 0; cpu < CPU_SETSIZE && known; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    const std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    std::ifstream package(dir + "physical_package_id"), core(dir + "core_id");
    std::string a, b;
    if (!(package >> a) || !(core >> b)) known = false;
    cores.emplace(a, b);
  }
  p.cores = known ? static_cast<int>(cores.size()) : p.allowed;
  return p;
}

// Threads of other work that want a processor right now: the runnable
// threads the kernel counts (this one among them), the least of a few
// looks so that a passing burst does not count as load.
double other_runnable_threads() {
  double least = std::numeric_limits<double>::infinity();
  for (int look = 0; look < 3; ++look) {
    if (look) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::ifstream stat("/proc/stat");
    std::string key;
    double running = -1;
    while (stat >> key) {
      if (key == "procs_running") {
        stat >> running;
        break;
      }
      stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    if (running < 0) return 0;
    least = std::min(least, running - 1);
  }
  return std::max(0.0, least);
}

}  // namespace

int choose_recognition_threads(int allowed, int cores, double busy) {
  if (allowed <= 0) return 4;
  const int top = std::min({allowed, cores > 0 ? cores : allowed, 8});
  // ggml's threads meet at a spinning barrier after every operation: one
  // thread that has to wait for a processor holds all the others spinning,
  // so no more threads than there are processors free.
  const double free_now = static_cast<double>(allowed) - (std::isfinite(busy) ? std::max(0.0, busy) : 0.0);
  return std::clamp(static_cast<int>(std::floor(free_now)), 1, top);
}

int recognition_threads() {
  const Processors p = allowed_processors();
  return choose_recognition_threads(p.allowed, p.cores, other_runnable_threads());
}

std::string initial_prompt(const std::string& hint) {
  std::string prompt = msg::kBasePrompt;
  std::string cut = prompt_hint(hint, 400);
  if (!cut.empty()) prompt += " " + cut;
  return prompt;
}

int audio_context(std::size_t samples) {
  const float frames = std::ceil(static_cast<float>(samples) / 16000.0f * 50.0f) + 64.0f;
  int ctx = frames >= static_cast<float>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                          : static_cast<int>(frames);
  return std::clamp(ctx, 128, 1500);
}

Result<std::string> transcribe_samples(std::span<const float> samples, const std::string& hint, SpeechModelCache& cache,
                                       const Result<fs::path>& model_path, RecognitionSettings settings,
                                       RecognitionOutcome* outcome) {
  OVD_TRY(ctx, cache.get(model_path));
  route_library_log();
  t_library_error.clear();
  std::unique_ptr<whisper_state, StateFree> state(whisper_init_state(ctx.get()));
  if (!state) return fail(library_error(0));

  const std::string prompt = initial_prompt(hint);
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.n_threads = settings.threads > 0 ? settings.threads : recognition_threads();
  p.translate = false;
  p.no_timestamps = true;
  p.single_segment = true;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.max_tokens = 24;
  p.audio_ctx = audio_context(samples.size());
  p.initial_prompt = prompt.c_str();
  p.language = "ru";
  p.detect_language = false;
  p.suppress_blank = true;
  p.temperature_inc = 0.0f;
  p.abort_callback = voice_abort_requested;
  p.abort_callback_user_data = nullptr;

  const int status =
      whisper_full_with_state(ctx.get(), state.get(), p, samples.data(), static_cast<int>(samples.size()));
  if (outcome) outcome->status = status;
  if (voice_cancel_flag().load()) return fail(msg::kCancelled);
  if (status != 0) return fail(std::string(msg::kFailed) + library_error(status));

  std::string joined;
  const int segments = whisper_full_n_segments_from_state(state.get());
  for (int i = 0; i < segments; ++i) {
    const char* seg = whisper_full_get_segment_text_from_state(state.get(), i);
    if (seg) joined += text::utf8_lossy(seg);
  }
  if (outcome) outcome->text = joined;
  return collapse_repeats(joined);
}

}  // namespace ovd::voice
