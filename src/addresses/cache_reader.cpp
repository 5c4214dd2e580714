#include "addresses/cache_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "addresses/strict_json.hpp"
#include "common/files.hpp"

namespace ovd::addresses {

namespace {

enum class Rec { kAddrRoot, kStreet, kHouse, kPlacesRoot, kPlace };
enum class Type { kU64, kU32, kText, kNumber, kStreets, kHouses, kPlaces };

struct Member {
  const char* name;
  Type type;
};

struct Schema {
  const Member* members;
  std::size_t count;
};

constexpr Member kAddrRoot[] = {{"size", Type::kU64},
                                {"modified", Type::kU64},
                                {"version", Type::kU32},
                                {"streets", Type::kStreets},
                                {"houses", Type::kHouses}};
constexpr Member kStreet[] = {{"n", Type::kText}, {"p", Type::kText}, {"lat", Type::kNumber}, {"lon", Type::kNumber}};
constexpr Member kHouse[] = {
    {"n", Type::kText}, {"s", Type::kText}, {"p", Type::kText}, {"lat", Type::kNumber}, {"lon", Type::kNumber}};
constexpr Member kPlacesRoot[] = {{"size", Type::kU64}, {"modified", Type::kU64}, {"places", Type::kPlaces}};
constexpr Member kPlace[] = {
    {"n", Type::kText}, {"l", Type::kText}, {"c", Type::kText}, {"lat", Type::kNumber}, {"lon", Type::kNumber}};

Schema schema_of(Rec r) {
  switch (r) {
    case Rec::kAddrRoot:
      return {kAddrRoot, std::size(kAddrRoot)};
    case Rec::kStreet:
      return {kStreet, std::size(kStreet)};
    case Rec::kHouse:
      return {kHouse, std::size(kHouse)};
    case Rec::kPlacesRoot:
      return {kPlacesRoot, std::size(kPlacesRoot)};
    case Rec::kPlace:
      return {kPlace, std::size(kPlace)};
  }
  return {nullptr, 0};
}

Rec element_of(Type t) {
  switch (t) {
    case Type::kStreets:
      return Rec::kStreet;
    case Type::kHouses:
      return Rec::kHouse;
    default:
      return Rec::kPlace;
  }
}

constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);

struct Frame {
  enum Kind { kRecord, kList, kSkip } kind;
  Rec rec = Rec::kAddrRoot;             // kRecord: its record; kList: its elements' record
  bool array_form = false;              // kRecord
  std::size_t next = 0;                 // kRecord in array form: index of the next value
  std::size_t pending = kUnknown;       // kRecord in object form: member of the last key
  std::uint32_t seen = 0;               // kRecord: members read (bit per member)
  std::vector<std::string> other_keys;  // kRecord: unknown member names, for the duplicate check

  explicit Frame(Kind k) : kind(k) {}
};

class CacheSax : public nlohmann::json_sax<json> {
 public:
  CacheSax(AddressCache* addr, PlacesCache* places) : addr_(addr), places_(places) {}

  bool null() override { return scalar(Value{}); }
  bool boolean(bool) override { return scalar(Value{}); }
  bool number_integer(number_integer_t v) override {
    Value x;
    x.kind = Value::kInt;
    x.number = static_cast<double>(v);
    return scalar(x);
  }
  bool number_unsigned(number_unsigned_t v) override {
    Value x;
    x.kind = Value::kUnsigned;
    x.u = v;
    x.number = static_cast<double>(v);
    return scalar(x);
  }
  bool number_float(number_float_t v, const string_t&) override {
    Value x;
    x.kind = Value::kFloat;
    x.number = v;
    return scalar(x);
  }
  bool string(string_t& v) override {
    Value x;
    x.kind = Value::kString;
    x.text = &v;
    return scalar(x);
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    Frame& f = stack_.back();
    if (f.kind == Frame::kSkip) return true;
    Schema sc = schema_of(f.rec);
    for (std::size_t i = 0; i < sc.count; ++i) {
      if (k == sc.members[i].name) {
        if (f.seen & (1u << i)) return false;  // given twice
        f.seen |= 1u << i;
        f.pending = i;
        return true;
      }
    }
    if (std::find(f.other_keys.begin(), f.other_keys.end(), k) != f.other_keys.end()) return false;
    f.other_keys.push_back(k);
    f.pending = kUnknown;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool done = false;

 private:
  struct Value {
    enum Kind { kOther, kInt, kUnsigned, kFloat, kString } kind = kOther;
    std::uint64_t u = 0;
    double number = 0;
    std::string* text = nullptr;
  };

  // The member the next value belongs to: its index, kUnknown for a skipped
  // member, or false when the record takes no further value.
  bool target(std::size_t& member) {
    Frame& f = stack_.back();
    if (!f.array_form) {
      member = f.pending;
      return true;
    }
    if (f.next >= schema_of(f.rec).count) return false;  // more values than members
    member = f.next++;
    f.seen |= 1u << member;
    return true;
  }

  bool open(bool array) {
    if (++depth_ > kMaxCacheNesting) return false;
    if (stack_.empty()) {
      if (done) return false;
      Frame f(Frame::kRecord);
      f.rec = addr_ ? Rec::kAddrRoot : Rec::kPlacesRoot;
      f.array_form = array;
      stack_.push_back(std::move(f));
      return true;
    }
    Frame& top = stack_.back();
    if (top.kind == Frame::kSkip) {
      ++skip_depth_;
      return true;
    }
    if (top.kind == Frame::kList) {
      Frame f(Frame::kRecord);
      f.rec = top.rec;
      f.array_form = array;
      switch (top.rec) {
        case Rec::kStreet:
          addr_->streets.emplace_back();
          break;
        case Rec::kHouse:
          addr_->houses.emplace_back();
          break;
        default:
          places_->places.emplace_back();
          break;
      }
      stack_.push_back(std::move(f));
      return true;
    }
    std::size_t m;
    if (!target(m)) return false;
    if (m == kUnknown) {
      stack_.push_back(Frame(Frame::kSkip));
      skip_depth_ = 1;
      return true;
    }
    Type t = schema_of(top.rec).members[m].type;
    if (!array || (t != Type::kStreets && t != Type::kHouses && t != Type::kPlaces)) return false;
    Frame f(Frame::kList);
    f.rec = element_of(t);
    stack_.push_back(std::move(f));
    return true;
  }

  bool close() {
    --depth_;
    Frame& f = stack_.back();
    if (f.kind == Frame::kSkip) {
      if (--skip_depth_ > 0) return true;
      stack_.pop_back();
      return true;
    }
    if (f.kind == Frame::kRecord) {
      std::size_t n = schema_of(f.rec).count;
      if (f.seen != (1u << n) - 1) return false;  // a member is missing
    }
    stack_.pop_back();
    if (stack_.empty()) done = true;
    return true;
  }

  bool scalar(const Value& v) {
    if (stack_.empty()) return false;  // the document must be a record
    Frame& f = stack_.back();
    if (f.kind == Frame::kSkip) return true;
    if (f.kind == Frame::kList) return false;
    std::size_t m;
    if (!target(m)) return false;
    if (m == kUnknown) return true;
    Type t = schema_of(f.rec).members[m].type;
    switch (t) {
      case Type::kU64:
        if (v.kind != Value::kUnsigned) return false;
        return set_u(f.rec, m, v.u);
      case Type::kU32:
        if (v.kind != Value::kUnsigned || v.u > 0xFFFFFFFFull) return false;
        return set_u(f.rec, m, v.u);
      case Type::kNumber:
        if (v.kind != Value::kInt && v.kind != Value::kUnsigned && v.kind != Value::kFloat) return false;
        set_number(f.rec, m, v.number);
        return true;
      case Type::kText:
        if (v.kind != Value::kString) return false;
        *text_field(f.rec, m) = std::move(*v.text);
        return true;
      default:
        return false;  // a list member given a scalar
    }
  }

  bool set_u(Rec r, std::size_t m, std::uint64_t u) {
    if (r == Rec::kAddrRoot) {
      if (m == 0)
        addr_->size = u;
      else if (m == 1)
        addr_->modified = u;
      else
        addr_->version = static_cast<std::uint32_t>(u);
    } else {
      if (m == 0)
        places_->size = u;
      else
        places_->modified = u;
    }
    return true;
  }

  void set_number(Rec r, std::size_t m, double d) {
    switch (r) {
      case Rec::kStreet:
        (m == 2 ? addr_->streets.back().lat : addr_->streets.back().lon) = d;
        break;
      case Rec::kHouse:
        (m == 3 ? addr_->houses.back().lat : addr_->houses.back().lon) = d;
        break;
      default:
        (m == 3 ? places_->places.back().lat : places_->places.back().lon) = d;
        break;
    }
  }

  std::string* text_field(Rec r, std::size_t m) {
    switch (r) {
      case Rec::kStreet:
        return m == 0 ? &addr_->streets.back().n : &addr_->streets.back().p;
      case Rec::kHouse: {
        House& h = addr_->houses.back();
        return m == 0 ? &h.n : m == 1 ? &h.s : &h.p;
      }
      default: {
        Place& p = places_->places.back();
        return m == 0 ? &p.n : m == 1 ? &p.l : &p.c;
      }
    }
  }

  AddressCache* addr_;
  PlacesCache* places_;
  std::vector<Frame> stack_;
  std::size_t depth_ = 0;
  std::size_t skip_depth_ = 0;
};

bool run(std::string_view text, CacheSax& sax) {
  try {
    // strict: only white space may follow the value
    return json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true, false) && sax.done;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::uint64_t cache_size_cap(std::uint64_t map_size) {
  return std::max<std::uint64_t>(64ull * 1024 * 1024, 2 * map_size);
}

std::optional<std::string> read_cache_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::string> out;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    std::cerr << "Orvanta Maps: " << path.string() << " не читается: " << st.st_size / (1024 * 1024)
              << " МБ — больше, чем может быть в кэше этой карты (" << max_bytes / (1024 * 1024)
              << " МБ); он будет построен заново\n";
  } else if (regular) {
    std::string text;
    std::size_t got = 0;
    // Filled straight from the file, without zeroing it first.
    text.resize_and_overwrite(static_cast<std::size_t>(st.st_size), [&](char* p, std::size_t n) {
      while (got < n) {
        ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
      }
      return got;  // a file that shrank meanwhile reads short and fails to parse
    });
    out = std::move(text);
  }
  ::close(fd);
  return out;
}

Result<void> write_cache_file(const std::filesystem::path& path, std::string_view bytes) {
  return write_cache_file_from(path, [&](const CacheSink& sink) { return sink(bytes); });
}

Result<void> write_cache_file_from(const std::filesystem::path& path,
                                   const std::function<bool(const CacheSink&)>& produce) {
  // Builds of one map may run at once (the places index takes no lock), so
  // each writer has its own temporary name.
  static std::atomic<std::uint64_t> counter{0};
  files::remove_stale_temporaries(path.parent_path());
  std::filesystem::path tmp = files::temporary_beside(path, counter.fetch_add(1), false);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(std::strerror(errno));
  int write_errno = 0;
  auto sink = [&](std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        write_errno = n < 0 ? errno : EIO;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  if (!produce(sink)) {
    std::string e = std::strerror(write_errno ? write_errno : EIO);
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(e);
  }
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string e = std::strerror(errno);
    ::unlink(tmp.c_str());
    return fail(e);
  }
  return ok();
}

Result<AddressCache> parse_address_cache(std::string_view text) {
  AddressCache out;
  out.version = 0;
  // The houses take about 90 bytes each: reserving spares the regrowth.
  out.houses.reserve(text.size() / 96);
  CacheSax sax(&out, nullptr);
  if (!run(text, sax)) return fail("не кэш адресов");
  return out;
}

Result<PlacesCache> parse_places_cache(std::string_view text) {
  PlacesCache out;
  CacheSax sax(nullptr, &out);
  if (!run(text, sax)) return fail("не кэш мест");
  return out;
}

}  // namespace ovd::addresses
