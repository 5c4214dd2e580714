// Recognition through the real whisper.cpp library on a model generated for
// the test: the file layout of a multilingual model with random weights.
#include "voice/recognizer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "common/digest.hpp"
#include "ovd_config.hpp"
#include "voice/capture.hpp"
#include "voice/commands.hpp"
#include "voice/messages.hpp"
#include "voice/transcript.hpp"
#include "voice/voice_result.hpp"
#include "voice_fixtures.hpp"
#include "voice_model.hpp"

using namespace ovd;
using namespace ovd::voice;
using namespace std::chrono_literals;

namespace {

const fs::path& whole_model() {
  static test::TempDir dir;
  static const fs::path p = [] {
    fs::path f = dir / "ggml-base-q5_1.bin";
    test::write_speech_test_model(f);
    return f;
  }();
  return p;
}

std::future<CaptureResult> delivered(CaptureResult r) {
  std::promise<CaptureResult> p;
  p.set_value(std::move(r));
  return p.get_future();
}

TranscribeContext context(SpeechModelCache& cache, const fs::path& model, std::optional<fs::path> models = {}) {
  TranscribeContext c;
  c.models_folder = std::move(models);
  c.model_path = model;
  c.cache = &cache;
  c.recognition.threads = 1;  // the machine may be shared: no spinning on busy cores
  return c;
}

// Every test starts and ends with the cancel flag down.
struct CancelReset {
  CancelReset() { voice_cancel_flag() = false; }
  ~CancelReset() { voice_cancel_flag() = false; }
};

}  // namespace

TEST(TestModel, IsTheOneTheTestBuildsStandInServes) {
  std::string m = test::speech_test_model();
  EXPECT_EQ(m.size(), kModelSize);
  EXPECT_EQ(digest::sha256_hex(m), config::kVoiceModelSha256)
      << "the generated model changed: update the test build's OVD_VOICE_MODEL_SHA256";
}

TEST(Recognizer, ModelFileChecksBeforeLoading) {
  CancelReset reset;
  test::TempDir dir;
  struct Case {
    const char* name;
    std::uint64_t length;  // of the generated model; 0: none at all
    const char* error;
  } cases[] = {
      {"missing", 0, "модель распознавания не скачана"},
      {"one byte short", kModelSize - 1, "модель распознавания скачана не полностью — скачайте её ещё раз"},
      {"half", kModelSize / 2, "модель распознавания скачана не полностью — скачайте её ещё раз"},
  };
  std::vector<float> second(16000, 0.1f);
  for (const auto& c : cases) {
    fs::path f = dir / (std::string(c.name) + ".bin");
    if (c.length) test::write_speech_test_model(f, c.length);
    SpeechModelCache cache;
    auto r = transcribe_samples(second, "", cache, f);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // The right length but not a model: the loader's own words follow.
  fs::path zeros = dir / "zeros.bin";
  {
    std::ofstream f(zeros, std::ios::binary);
    f.seekp(static_cast<std::streamoff>(kModelSize - 1));
    f.put('\0');
  }
  SpeechModelCache cache;
  auto r = transcribe_samples(second, "", cache, zeros);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("модель распознавания не открылась: ")) << r.error();
  EXPECT_NE(r.error().find("bad magic"), std::string::npos) << r.error();
  // No folder for the model at all.
  SpeechModelCache unset;
  auto no_folder = transcribe_samples(second, "", unset, fail("папка приложения недоступна"));
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "папка приложения недоступна");
}

TEST(Recognizer, WholePipelineAnswersAVoiceResult) {
  CancelReset reset;
  SpeechModelCache cache;
  test::TempDir app;
  fs::create_directories(app / "models");
  std::vector<float> raw = test::utterance(48000, 0.8, 0.7, 0.2f);
  auto r = stop_and_transcribe(delivered(Captured{raw, 48000}), "Ржев, Тверь",
                               context(cache, whole_model(), app / "models"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->rate, 48000u);
  EXPECT_NEAR(r->peak, 0.2f, 0.002f);
  EXPECT_GE(r->seconds, 1.0f);
  EXPECT_NEAR(r->seconds, 1.1f, 0.03f) << "0.7 s of sound and 0.2 s of margin each side";
  EXPECT_TRUE(r->text.empty() || is_mostly_cyrillic(r->text)) << r->text;
  ordered_json j = voice_result_json(*r);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "ms", "seconds", "rate", "peak"}));

  // The last recording: the raw capture, readable by its owner only.
  fs::path wav = app / "voice-last.wav";
  struct stat st {};
  ASSERT_EQ(stat(wav.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fs::file_size(wav), 44 + 2 * raw.size());

  // The model stays loaded: a second recognition shares it, even once the file is gone.
  test::TempDir moved;
  auto again = stop_and_transcribe(delivered(Captured{raw, 48000}), "", context(cache, moved / "absent.bin"));
  ASSERT_TRUE(again) << again.error();
}

TEST(Recognizer, SilenceNeverLoadsTheModel) {
  CancelReset reset;
  SpeechModelCache cache;
  test::TempDir none;
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::uint32_t rate;
  } cases[] = {
      {"150 ms at 48 kHz", std::vector<float>(7200, 0.3f), 48000},
      {"quiet noise", test::utterance(44100, 1.0, 0.0, 0.0f), 44100},
  };
  for (auto& c : cases) {
    auto r = stop_and_transcribe(delivered(Captured{c.samples, c.rate}), "", context(cache, none / "absent.bin"));
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(voice_result_json(*r).dump(),
              "{\"text\":\"\",\"ms\":0,\"seconds\":0.0,\"rate\":" + std::to_string(c.rate) +
                  ",\"peak\":" + voice_result_json(*r)["peak"].dump() + "}")
        << c.name;
  }
  EXPECT_EQ(voice_result_json(VoiceResult{"", 0, 0, 48000, 0.3f}).dump(),
            "{\"text\":\"\",\"ms\":0,\"seconds\":0.0,\"rate\":48000,\"peak\":0.3}");
}

TEST(Recognizer, CaptureFailuresAndCancelBeforeRecognition) {
  CancelReset reset;
  SpeechModelCache cache;
  auto failed = stop_and_transcribe(delivered(fail("микрофон не открылся: Device or resource busy")), "",
                                    context(cache, whole_model()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "микрофон не открылся: Device or resource busy");

  std::promise<CaptureResult> never;
  TranscribeContext ctx = context(cache, whole_model());
  ctx.wait = 50ms;
  auto late = stop_and_transcribe(never.get_future(), "", ctx);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "запись не завершилась");
  std::future<CaptureResult> gone;
  {
    std::promise<CaptureResult> dropped;
    gone = dropped.get_future();
  }
  EXPECT_EQ(stop_and_transcribe(std::move(gone), "", ctx).error(), "запись не завершилась");

  voice_cancel_flag() = true;
  auto cancelled = stop_and_transcribe(delivered(Captured{test::utterance(16000, 0.5, 0.5, 0.3f), 16000}), "",
                                       context(cache, whole_model()));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "распознавание отменено");
}

TEST(Recognizer, AbortCallbackStopsARecognitionInFlight) {
  CancelReset reset;
  SpeechModelCache cache;
  // Load first, so that the abort lands in the recognition itself.
  ASSERT_TRUE(cache.get(whole_model()));
  std::vector<float> long_audio = test::utterance(16000, 0.5, 25.0, 0.3f);
  RecognitionOutcome outcome;
  Result<std::string> r = fail("not run");
  const std::uint64_t before = abort_checks();
  std::thread worker(
      [&] { r = transcribe_samples(long_audio, "", cache, whole_model(), RecognitionSettings{1}, &outcome); });
  while (abort_checks() == before) std::this_thread::sleep_for(1ms);
  voice_cancel_flag() = true;
  worker.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "распознавание отменено");
  EXPECT_NE(outcome.status, 0) << "the library gave up part way";

  voice_cancel_flag() = false;
  RecognitionOutcome finished;
  auto ok =
      transcribe_samples(std::vector<float>(16000, 0.1f), "", cache, whole_model(), RecognitionSettings{1}, &finished);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(finished.status, 0);
}

TEST(Recognizer, ThreadsFollowTheFreeProcessors) {
  struct Case {
    int allowed, cores;
    double busy;
    int threads;
  } cases[] = {
      {8, 8, 0, 8},                  // idle: one per core
      {8, 8, 0.5, 7},                // a half-busy processor is not free
      {8, 8, 3, 5},                  // three processors taken by other work
      {8, 8, 18, 1},                 // more work than processors: one thread, no spinning
      {16, 16, 0, 8},                // never more than 8
      {8, 4, 0, 4},                  // two hardware threads per core: one per core
      {2, 2, 0, 2},                  // an affinity of two processors
      {1, 1, 0, 1},   {8, 0, 0, 8},  // cores unknown: the processors count
      {0, 0, 0, 4},                  // nothing known
      {8, 8, -1, 8},                 // a negative count is no load
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_recognition_threads(c.allowed, c.cores, c.busy), c.threads)
        << c.allowed << " allowed, " << c.cores << " cores, " << c.busy << " busy";
  }
  const int chosen = recognition_threads();
  EXPECT_GE(chosen, 1);
  EXPECT_LE(chosen, 8);
}
