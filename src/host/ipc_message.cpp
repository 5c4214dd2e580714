#include "host/ipc_message.hpp"

#include <cstdint>
#include <cstring>

#include "host/ipc_limits.hpp"

namespace ovd::host {

Result<json> parse_ipc_json(std::string_view text) {
  if (text.empty()) return json();
  if (json_nests_deeper_than(text, kMaxJsonDepth)) return fail("тело запроса IPC вложено слишком глубоко");
  json value = json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return fail("тело запроса IPC не является JSON");
  return value;
}

Result<IpcRequest> read_ipc_message(std::string_view key, std::string_view command, std::string_view args,
                                    std::string_view expected_key) {
  if (args.size() > kMaxIpcMessage) return fail(kTooLarge);
  if (key != expected_key) return fail(kNotThroughApi);
  OVD_TRY(value, parse_ipc_json(args));
  IpcRequest req;
  req.command = std::string(command);
  req.payload.value = std::move(value);
  return req;
}

namespace {

// Two base64 characters for every 12-bit value: three bytes become two
// lookups. Replies of raw bytes are encoded on the answering thread, so a
// tile or a file read costs little next to its transport.
struct PairTable {
  char pairs[4096][2];
  PairTable() {
    const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 4096; ++i) {
      pairs[i][0] = digits[i >> 6];
      pairs[i][1] = digits[i & 63];
    }
  }
};
const PairTable kPairs;

// Base64 of `bytes` (standard alphabet, padded) after `prefix`, in one allocation.
std::string base64_after(std::string_view prefix, const Bytes& bytes) {
  std::size_t n = bytes.size(), whole = n / 3 * 3;
  std::string out(prefix.size() + (n + 2) / 3 * 4, '=');
  out.replace(0, prefix.size(), prefix);
  char* o = out.data() + prefix.size();
  const std::uint8_t* b = bytes.data();
  for (std::size_t i = 0; i < whole; i += 3, o += 4) {
    std::uint32_t v = (std::uint32_t{b[i]} << 16) | (std::uint32_t{b[i + 1]} << 8) | b[i + 2];
    std::memcpy(o, kPairs.pairs[v >> 12], 2);
    std::memcpy(o + 2, kPairs.pairs[v & 0xfff], 2);
  }
  if (std::size_t rest = n - whole) {
    std::uint32_t v = std::uint32_t{b[whole]} << 16;
    if (rest == 2) v |= std::uint32_t{b[whole + 1]} << 8;
    std::memcpy(o, kPairs.pairs[v >> 12], 2);
    if (rest == 2) o[2] = kPairs.pairs[v & 0xfff][0];
  }
  return out;
}

}  // namespace

std::string base64_encode(const Bytes& bytes) { return base64_after({}, bytes); }

namespace {
template <class J>
std::string tagged_json(char tag, const J& value) {
  return tag + value.dump(-1, ' ', false, J::error_handler_t::replace);
}
}  // namespace

std::string encode_message_reply(CommandResult result) {
  if (!result) return tagged_json('e', json(std::move(result.error())));
  if (auto* b = std::get_if<Bytes>(&*result)) return base64_after("b", *b);
  if (auto* o = std::get_if<ordered_json>(&*result)) return tagged_json('j', *o);
  return tagged_json('j', std::get<json>(*result));
}

}  // namespace ovd::host
