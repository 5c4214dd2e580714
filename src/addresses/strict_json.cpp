/*
 * Reads typed values out of parsed JSON and writes compact JSON text. The readers accept a value
 * just when it already has the expected type, and report a failure instead of converting. The put_
 * writers fill memory the caller has sized with max_json_string or kMaxJsonNumber; the append_
 * writers wrap them for a growing string.
 */
#include "addresses/strict_json.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/args.hpp"

namespace ovd::addresses {

namespace cachejson {

// Parsed values such as -1 or 1.0 fail here.
Result<std::uint64_t> u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  return fail("expected u64");
}

Result<std::uint32_t> u32(const json& v) {
  // The range is checked before the cast, so 4294967296 fails instead of wrapping to 0.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFFFFFFull)
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  return fail("expected u32");
}

Result<double> number(const json& v) {
  if (v.is_number()) return v.get<double>();
  return fail("expected f64");
}

Result<std::string> text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  return fail("expected a string");
}

// An object passes whatever its member count; the count matters for the array form, where position
// stands for the name.
Result<void> check_record(const json& rec, std::size_t count) {
  if (rec.is_object()) return ok();
  if (rec.is_array()) {
    if (rec.size() != count) return fail("invalid length");
    return ok();
  }
  return fail("expected a map or a sequence");
}

Result<std::uint64_t> field_u64(const json& rec, const char* name, std::size_t index) {
  OVD_TRY(m, jsonread::member(rec, name, index));
  return u64(*m);
}

Result<std::uint32_t> field_u32(const json& rec, const char* name, std::size_t index) {
  OVD_TRY(m, jsonread::member(rec, name, index));
  return u32(*m);
}

// `out` is written just before returning true and keeps its old value otherwise.
bool field_number(const json& rec, const char* name, std::size_t index, double& out) {
  auto m = jsonread::member(rec, name, index);
  if (!m || !(*m)->is_number()) return false;
  out = (*m)->get<double>();
  return true;
}

bool field_text(const json& rec, const char* name, std::size_t index, std::string& out) {
  auto m = jsonread::member(rec, name, index);
  if (!m || !(*m)->is_string()) return false;
  out = (*m)->get<std::string>();
  return true;
}

}  // namespace cachejson

// A control byte can grow to six bytes, so five input bytes may need 32 with the quotes. No
// terminator is written.
char* put_json_string(char* p, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  *p++ = '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  auto flush = [&](std::size_t end) {
    std::memcpy(p, s.data() + run, end - run);
    p += end - run;
  };
  std::size_t i = 0;
  // Eight bytes at a time while none of them needs an escape (a control
  // character, a quote or a backslash): names are long runs of plain text.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    std::uint64_t quote = w ^ (kOnes * '"'), slash = w ^ (kOnes * '\\');
    // A high bit marks a byte to escape. The XOR turns a matching quote or backslash into 0, and
    // subtracting 1 then sets its high bit; bytes below 0x20 underflow likewise. The "& ~" parts
    // clear bytes from 0x80 up, so UTF-8 text passes.
    std::uint64_t special = ((w - kOnes * 0x20) & ~w) | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash);
    // `i` stays at the start of this block, and the byte loop handles everything from there.
    if (special & kHigh) break;
  }
  for (; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    flush(i);
    run = i + 1;
    *p++ = '\\';
    switch (c) {
      case '"':
        *p++ = '"';
        break;
      case '\\':
        *p++ = '\\';
        break;
      case '\n':
        *p++ = 'n';
        break;
      case '\r':
        *p++ = 'r';
        break;
      case '\t':
        *p++ = 't';
        break;
      case '\b':
        *p++ = 'b';
        break;
      case '\f':
        *p++ = 'f';
        break;
      // The remaining control bytes are below 0x20, so two zeros and two hex digits suffice: 0x1f
      // ends in "1f".
      default:
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 15];
    }
  }
  flush(s.size());
  *p++ = '"';
  return p;
}

char* put_json_number(char* p, double v) {
  // to_chars would write "inf" or "nan", which JSON does not allow.
  if (!std::isfinite(v)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  return std::to_chars(p, p + kMaxJsonNumber, v).ptr;
}

void append_json_string(std::string& out, std::string_view s) {
  const std::size_t at = out.size();
  // Grows to the worst case, then the returned count becomes the length. It is measured from
  // `buf`, so it includes the `at` bytes already there. `s` must not point into `out`, which may
  // reallocate.
  out.resize_and_overwrite(at + max_json_string(s.size()), [&](char* buf, std::size_t) {
    return static_cast<std::size_t>(put_json_string(buf + at, s) - buf);
  });
}

void append_json_number(std::string& out, double v) {
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + kMaxJsonNumber, [&](char* buf, std::size_t) {
    return static_cast<std::size_t>(put_json_number(buf + at, v) - buf);
  });
}

}  // namespace ovd::addresses
