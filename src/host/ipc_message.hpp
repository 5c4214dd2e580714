// The message road of IPC: what the page API posts to the main view's
// script-message handler and the one text it gets back. Plain data only;
// host.cpp carries it to and from the engine.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "common/ipc.hpp"

namespace ovd::host {

// The name of the handler the page API posts to.
inline constexpr const char* kIpcHandler = "ovdipc";

// Largest argument text the message road takes, in UTF-8 bytes. The page API
// sends anything larger as a POST, so only a message posted past it meets
// the limit.
inline constexpr std::size_t kMaxIpcMessage = 64u * 1024 * 1024;

// Texts of the refusals both roads share.
inline constexpr const char* kNotOurPage = "IPC доступен только странице приложения";
inline constexpr const char* kNotThroughApi = "IPC принимает запросы только через ovdHost";
inline constexpr const char* kTooLarge = "тело запроса слишком велико";
inline constexpr const char* kMalformedMessage = "сообщение IPC неверного вида";

// Reads the JSON arguments of a call: null for an empty text; refused when
// nested too deep or not JSON.
Result<json> parse_ipc_json(std::string_view text);

// One posted message, its three members already read as texts: the run's
// key, the command name and the arguments as JSON text.
Result<IpcRequest> read_ipc_message(std::string_view key, std::string_view command, std::string_view args,
                                    std::string_view expected_key);

// The reply as one text, so the engine carries a single string: "j" and the
// JSON of a value, "b" and the base64 of raw bytes, "e" and the JSON string
// of an error text. Runs on the thread that answers, off the GUI thread.
std::string encode_message_reply(CommandResult result);

// What the host puts before every reply text it sends on the message road:
// the engine carries it as the error message of the page's promise, where
// the page API tells it from the engine's own failures.
inline constexpr const char* kReplyMark = "ovd:";

std::string base64_encode(const Bytes& bytes);

}  // namespace ovd::host
