// The model download against a loopback stand-in that stages the faults.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "common/digest.hpp"
#include "loopback_server.hpp"
#include "voice/commands.hpp"
#include "voice/model_download.hpp"
#include "voice/recognizer.hpp"
#include "voice_fixtures.hpp"
#include "voice_model.hpp"

using namespace ovd;
using namespace ovd::voice;
using namespace std::chrono_literals;

namespace {

const std::string& model_bytes() {
  static const std::string m = test::speech_test_model();
  return m;
}

const std::string& model_digest() {
  static const std::string d = digest::sha256_hex(model_bytes());
  return d;
}

std::string head(std::uint64_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

struct Download {
  test::TempDir dir;
  fs::path model = dir / "ggml-base-q5_1.bin";
  std::vector<std::uint64_t> progress;
  std::mutex mu;

  ModelDownloadSettings settings(const std::string& url) {
    ModelDownloadSettings s;
    s.url = url;
    s.sha256 = model_digest();
    s.model = model;
    s.allow_loopback_http = true;
    s.progress_interval = 0ms;
    s.progress = [this](std::uint64_t done) {
      std::lock_guard lock(mu);
      progress.push_back(done);
    };
    return s;
  }
  bool part_exists() const { return fs::exists(partial_model_path(model)); }
};

}  // namespace

TEST(ModelDownload, WholeModelVerifiedAndRenamed) {
  test::LoopbackServer server([](const test::HttpRequest& req, test::Conn& c) {
    EXPECT_EQ(*req.header("user-agent"), "Orvanta-Desktop");
    c.write(head(model_bytes().size()));
    c.write(model_bytes());
  });
  Download d;
  auto r = download_speech_model(d.settings(server.base_url() + "/models/ggml-base-q5_1.bin"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(model_present(d.model));
  EXPECT_FALSE(d.part_exists());
  EXPECT_EQ(partial_model_path(d.model).filename(), "ggml-base-q5_1.bin.part");
  ASSERT_GE(d.progress.size(), 2u);
  EXPECT_TRUE(std::is_sorted(d.progress.begin(), d.progress.end()));
  EXPECT_EQ(d.progress.back(), kModelSize);
  EXPECT_EQ(voice_model_progress(5).dump(), "{\"done\":5,\"total\":59707625}");

  // Present: no request, no event.
  const int hits = server.total_hits();
  d.progress.clear();
  ASSERT_TRUE(download_speech_model(d.settings(server.base_url() + "/models/ggml-base-q5_1.bin")));
  EXPECT_EQ(server.total_hits(), hits);
  EXPECT_TRUE(d.progress.empty());
}

TEST(ModelDownload, DamagedOrOversizedBodiesLeaveNothing) {
  struct Case {
    const char* name;
    std::function<void(test::Conn&)> send;
  } cases[] = {
      {"one byte changed",
       [](test::Conn& c) {
         std::string m = model_bytes();
         m[m.size() / 3] ^= 0x01;
         c.write(head(m.size()));
         c.write(m);
       }},
      {"one byte too many, announced",
       [](test::Conn& c) {
         c.write(head(model_bytes().size() + 1));
         c.write(model_bytes());
         c.write("x");
       }},
      {"more bytes than the model, unannounced",
       [](test::Conn& c) {
         c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
         c.write(model_bytes());
         for (int i = 0; i < 40 && c.write(std::string(1 << 20, 'x')); ++i) {
         }
       }},
      {"one byte short, unannounced",
       [](test::Conn& c) {
         c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
         c.write(std::string_view(model_bytes()).substr(1));
       }},
  };
  for (const auto& c : cases) {
    test::LoopbackServer server([&](const test::HttpRequest&, test::Conn& conn) { c.send(conn); });
    Download d;
    test::write_file(d.model, std::string(100, 'm'));  // an old file of the wrong length stays until replaced
    auto r = download_speech_model(d.settings(server.base_url() + "/m.bin"));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), "модель скачалась повреждённой — попробуйте ещё раз") << c.name;
    EXPECT_FALSE(d.part_exists()) << c.name;
    EXPECT_EQ(fs::file_size(d.model), 100u) << c.name;
  }
}

TEST(ModelDownload, DropHalfWayThenRetryFromTheStart) {
  std::atomic<bool> drop{true};
  test::LoopbackServer server([&](const test::HttpRequest&, test::Conn& c) {
    c.write(head(model_bytes().size()));
    if (drop) {
      c.write(std::string_view(model_bytes()).substr(0, model_bytes().size() / 2));
      c.close();
      return;
    }
    c.write(model_bytes());
  });
  Download d;
  auto r = download_speech_model(d.settings(server.base_url() + "/m.bin"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("обрыв загрузки: ")) << r.error();
  ASSERT_TRUE(d.part_exists()) << "left as it is";
  EXPECT_LE(fs::file_size(partial_model_path(d.model)), kModelSize / 2);
  EXPECT_FALSE(fs::exists(d.model));
  drop = false;
  ASSERT_TRUE(download_speech_model(d.settings(server.base_url() + "/m.bin")));
  EXPECT_TRUE(model_present(d.model));
  EXPECT_EQ(digest::sha256_hex(std::string_view(model_bytes())), model_digest());
  EXPECT_FALSE(d.part_exists());
}

TEST(ModelDownload, RequestFailuresAndRedirects) {
  test::LoopbackServer server([](const test::HttpRequest& req, test::Conn& c) {
    if (req.path == "/missing") return test::respond(c, 404, "no");
    if (req.path == "/to-http") return test::respond(c, 302, "", {{"Location", "http://example.invalid/m.bin"}});
    if (req.path == "/to-local") return test::respond(c, 302, "", {{"Location", "/m.bin"}});
    if (req.path == "/loop") return test::respond(c, 302, "", {{"Location", "/loop"}});
    c.write(head(model_bytes().size()));
    c.write(model_bytes());
  });
  struct Case {
    const char* path;
    const char* error_start;
  } cases[] = {
      {"/missing", "модель распознавания не скачалась: сервер ответил HTTP 404"},
      {"/to-http", "модель распознавания не скачалась: адрес не по https: http://example.invalid/m.bin"},
      {"/loop", "модель распознавания не скачалась: слишком много перенаправлений"},
  };
  for (const auto& c : cases) {
    Download d;
    auto r = download_speech_model(d.settings(server.base_url() + c.path));
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error_start) << c.path;
    EXPECT_FALSE(d.part_exists()) << c.path;
  }
  // Plain http only where the build allows it, and only to loopback.
  Download strict;
  auto s = strict.settings(server.base_url() + "/m.bin");
  s.allow_loopback_http = false;
  auto refused = download_speech_model(s);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("модель распознавания не скачалась: адрес не по https")) << refused.error();
  EXPECT_TRUE(address_allowed("https://models.example/ggml-base-q5_1.bin", false));
  EXPECT_FALSE(address_allowed("http://localhost:1/m.bin", false));
  EXPECT_TRUE(address_allowed("http://localhost:1/m.bin", true));
  EXPECT_FALSE(address_allowed("http://192.168.1.2/m.bin", true));
  EXPECT_FALSE(address_allowed("ftp://127.0.0.1/m.bin", true));

  Download local;
  ASSERT_TRUE(download_speech_model(local.settings(server.base_url() + "/to-local")));
  EXPECT_TRUE(model_present(local.model));

  ModelDownloadSettings unset = local.settings(server.base_url() + "/m.bin");
  unset.model = fail("папка приложения недоступна");
  EXPECT_EQ(download_speech_model(unset).error(), "папка приложения недоступна");

  // Nothing listens there: the client's own text follows.
  Download closed;
  auto nobody = download_speech_model(closed.settings("http://127.0.0.1:1/m.bin"));
  ASSERT_FALSE(nobody);
  EXPECT_TRUE(nobody.error().starts_with("модель распознавания не скачалась: ")) << nobody.error();
  EXPECT_FALSE(closed.part_exists());
}

TEST(ModelDownload, OneAtATimeAndTheModelNameOnlyAfterTheDigest) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false, halfway = false;
  test::LoopbackServer server([&](const test::HttpRequest&, test::Conn& c) {
    c.write(head(model_bytes().size()));
    c.write(std::string_view(model_bytes()).substr(0, 1000000));
    {
      std::unique_lock lock(mu);
      halfway = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    c.write(std::string_view(model_bytes()).substr(1000000));
  });
  Download d;
  Result<void> first = fail("not run");
  std::thread t([&] { first = download_speech_model(d.settings(server.base_url() + "/m.bin")); });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return halfway; });
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(d.part_exists());
  EXPECT_FALSE(fs::exists(d.model)) << "the final name waits for the digest";
  Download other;
  auto second = download_speech_model(other.settings(server.base_url() + "/m.bin"));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "модель распознавания уже скачивается");
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  t.join();
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(model_present(d.model));
  EXPECT_EQ(server.total_hits(), 1);
}

TEST(VoiceStatus, NoShortAndWholeModel) {
  const fs::path model = test::models_dir() / "ggml-base-q5_1.bin";
  EXPECT_EQ(voice_model_path().value(), model);
  IpcRequest req;
  req.command = "voice_status";
  auto status = [&] { return std::get<ordered_json>(*voice::voice_status(req)).dump(); };
  fs::remove(model);
  EXPECT_EQ(status(), "{\"model\":false,\"size\":59707625,\"recording\":false}");
  test::write_speech_test_model(model, kModelSize - 1);
  EXPECT_EQ(status(), "{\"model\":false,\"size\":59707625,\"recording\":false}");
  test::write_speech_test_model(model);
  EXPECT_EQ(status(), "{\"model\":true,\"size\":59707625,\"recording\":false}");
  fs::remove(model);
}
