// Speech recognition of one short utterance with whisper.cpp on the CPU: the
// model is loaded once and shared, each recognition has its own state.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "common/result.hpp"

struct whisper_context;

namespace ovd::voice {

namespace fs = std::filesystem;

// Length of the one model file the program uses.
inline constexpr std::uint64_t kModelSize = 59707625;

// The loaded model (speech_model_cache): empty until the first recognition
// loads it, then kept for the life of the process.
class SpeechModelCache {
 public:
  // The cached context, or the model at `path` loaded now. The file must have
  // exactly the model's length: a partial file is never handed to the loader.
  Result<std::shared_ptr<whisper_context>> get(const Result<fs::path>& path);

 private:
  std::mutex mutex_;
  std::shared_ptr<whisper_context> context_;
};
SpeechModelCache& speech_model_cache();

struct RecognitionSettings {
  int threads = 0;  // 0: recognition_threads()
};

// What the library itself answered, for tests of the abort path.
struct RecognitionOutcome {
  int status = 0;  // whisper_full's return code
  std::string text;
};

// The threads a recognition uses by default: as many as there are free
// processors among those this process may use, at least 1, at most one per
// core and 8; 4 when the processors cannot be counted.
int recognition_threads();
// The same from the counts: processors allowed, distinct cores among them,
// threads of other work runnable now.
int choose_recognition_threads(int allowed, int cores, double busy);

// The recogniser's initial prompt: the base prompt, with the first 400
// characters of the hint after one space.
std::string initial_prompt(const std::string& hint);

// The recogniser's audio context for `samples` 16 kHz samples: 50 frames a
// second plus 64, within 128..1500.
int audio_context(std::size_t samples);

// 16 kHz mono samples and the hint → the cleaned text, or an error text
// (cancelled, model missing or unloadable, recognition failed).
Result<std::string> transcribe_samples(std::span<const float> samples, const std::string& hint, SpeechModelCache& cache,
                                       const Result<fs::path>& model_path, RecognitionSettings settings = {},
                                       RecognitionOutcome* outcome = nullptr);

// The abort callback handed to the library: the cancel flag.
bool voice_abort_requested(void* unused);
// How many times the library has asked the abort callback (diagnostic).
std::uint64_t abort_checks();

}  // namespace ovd::voice
