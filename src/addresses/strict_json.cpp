#include "addresses/strict_json.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "common/args.hpp"

namespace ovd::addresses {

namespace {

// Builds the DOM like nlohmann's own parser, but refuses a repeated member
// name and nesting past the limit.
class StrictSax : public nlohmann::json_sax<json> {
 public:
  explicit StrictSax(std::size_t max_nesting) : max_nesting_(max_nesting) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t&) override { return fail_with("binary value"); }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& k) override {
    json& obj = *stack_.back();
    if (obj.contains(k)) return fail_with("duplicate field `" + k + "`");
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  json result;
  std::string error_;

 private:
  bool fail_with(std::string e) {
    error_ = std::move(e);
    return false;
  }
  json* place(json v) {
    if (stack_.empty()) {
      result = std::move(v);
      return &result;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    return &(parent[key_] = std::move(v));
  }
  bool put(json v) {
    place(std::move(v));
    return true;
  }
  bool open(json v) {
    if (stack_.size() + 1 > max_nesting_) return fail_with("recursion limit exceeded");
    stack_.push_back(place(std::move(v)));
    return true;
  }

  std::size_t max_nesting_;
  std::vector<json*> stack_;
  std::string key_;
};

}  // namespace

Result<json> parse_strict_json(std::string_view text, std::size_t max_nesting) {
  StrictSax sax(max_nesting);
  bool ok = false;
  try {
    // strict: only white space may follow the value
    ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!ok) return fail(sax.error_.empty() ? "malformed JSON" : sax.error_);
  return std::move(sax.result);
}

namespace cachejson {

Result<std::uint64_t> u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  return fail("expected u64");
}

Result<std::uint32_t> u32(const json& v) {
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

Result<void> check_record(const json& rec, std::size_t count) {
  if (rec.is_object()) return ok();
  if (rec.is_array()) {
    if (rec.size() != count) return fail("invalid length");
    return ok();
  }
  return fail("expected a map or a sequence");
}

Result<std::uint64_t> field_u64(const json& rec, const char* name, std::size_t index) {
  auto m = jsonread::member(rec, name, index);
  if (!m) return fail(m.error());
  return u64(**m);
}

Result<std::uint32_t> field_u32(const json& rec, const char* name, std::size_t index) {
  auto m = jsonread::member(rec, name, index);
  if (!m) return fail(m.error());
  return u32(**m);
}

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

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_json_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace ovd::addresses
