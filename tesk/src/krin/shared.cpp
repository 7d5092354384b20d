#include "krin/shared.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cctype>
#include <set>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/fs.h"
#include "core/text.h"
#include "krin/sysio.h"

namespace tesk::krin::shared {

std::optional<uint32_t> part_number(std::string_view name) {
  constexpr std::string_view head = "shared.", tail = ".krin";
  if (name.size() < 15 || !name.starts_with(head) || !name.ends_with(tail)) return std::nullopt;
  std::string_view digits = name.substr(head.size(), name.size() - head.size() - tail.size());
  uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  if (v == 0) return std::nullopt;
  return static_cast<uint32_t>(v);
}

Part Part::make(std::string name, uint64_t bytes, uint32_t blobs, uint64_t content_id) {
  return Part{std::move(name), bytes, blobs, fmt::format("{:016x}", content_id)};
}

namespace {

bool hex_u64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  size_t significant = 0;
  bool leading = true;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    if (leading && c == '0') continue;
    leading = false;
    ++significant;
  }
  return significant <= 16;
}

using json = nlohmann::json;

// Strict reader of the manifest over the SAX interface: named members once each, in
// any order, of the right kinds and ranges; other members are skipped whole.
class Reader : public nlohmann::json_sax<json> {
 public:
  Manifest out;
  std::string error;

  bool null() override { return scalar("null"); }
  bool boolean(bool) override { return scalar("boolean"); }
  bool number_integer(number_integer_t v) override {
    if (v >= 0) return number_unsigned(static_cast<number_unsigned_t>(v));
    return numeric(fmt::format("integer `{}`", v), std::nullopt);
  }
  bool number_unsigned(number_unsigned_t v) override { return numeric(fmt::format("integer `{}`", v), v); }
  bool number_float(number_float_t v, const string_t&) override {
    if (skip_) return true;
    return scalar(fmt::format("floating point `{}`", text::f64(v)));
  }
  bool string(string_t& s) override {
    if (skip_) return true;
    if (depth_ == 3 && (field_ == "name" || field_ == "content")) {
      (field_ == "name" ? part_.name : part_.content) = s;
      return true;
    }
    return scalar(fmt::format("string {}", text::quoted(s)));
  }
  bool binary(binary_t&) override { return scalar("binary"); }

  bool start_object(std::size_t) override {
    if (skip_) return ++skip_, true;
    if (depth_ == 0) return depth_ = 1, true;
    if (depth_ == 2) {
      part_ = Part{};
      seen_part_.clear();
      return depth_ = 3, true;
    }
    if (field_.empty()) return skip_ = 1, true;  // a skipped member's value
    return bad_type("map");
  }
  bool end_object() override {
    if (skip_) return done_skip();
    if (depth_ == 3) {
      for (const char* f : {"name", "bytes", "blobs", "content"}) {
        if (!seen_part_.count(f)) return missing(f);
      }
      out.parts.push_back(std::move(part_));
      depth_ = 2;
      field_ = "parts";
      return true;
    }
    if (depth_ == 1) {
      for (const char* f : {"version", "parts"}) {
        if (!seen_.count(f)) return missing(f);
      }
      depth_ = 0;
      return true;
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_) return ++skip_, true;
    if (depth_ == 1 && field_ == "parts") return depth_ = 2, true;
    if (depth_ == 0) return bad_type("sequence");
    if (field_.empty()) return skip_ = 1, true;
    return bad_type("sequence");
  }
  bool end_array() override {
    if (skip_) return done_skip();
    if (depth_ == 2) {
      depth_ = 1;
      field_.clear();
    }
    return true;
  }
  bool key(string_t& k) override {
    if (skip_) return true;
    auto& seen = depth_ == 3 ? seen_part_ : seen_;
    static const std::set<std::string> top = {"version", "parts"}, part = {"name", "bytes", "blobs", "content"};
    const auto& known = depth_ == 3 ? part : top;
    if (!known.count(k)) {
      field_.clear();  // the value that follows is skipped
      return true;
    }
    if (!seen.insert(k).second) return fail_with(fmt::format("duplicate field `{}`", k));
    field_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error.empty()) error = ex.what();
    return false;
  }

 private:
  bool fail_with(std::string m) {
    if (error.empty()) error = std::move(m);
    return false;
  }
  bool missing(const char* f) { return fail_with(fmt::format("missing field `{}`", f)); }
  std::string expected() const {
    if (field_ == "version" || field_ == "blobs") return "u32";
    if (field_ == "bytes") return "u64";
    if (field_ == "parts") return "a sequence";
    if (field_ == "name" || field_ == "content") return "a string";
    return "a map";
  }
  bool bad_type(const std::string& found) {
    return fail_with(fmt::format("invalid type: {}, expected {}", found, depth_ == 0 ? "a map" : expected()));
  }
  bool done_skip() {
    --skip_;
    return true;
  }
  // A scalar where the field wants something else, or the value of a skipped member.
  bool scalar(const std::string& found) {
    if (skip_) return true;
    if (depth_ == 2 || depth_ == 0) return fail_with(fmt::format("invalid type: {}, expected a map", found));
    if (field_.empty()) return true;
    return bad_type(found);
  }
  bool numeric(const std::string& found, std::optional<uint64_t> v) {
    if (skip_) return true;
    if (depth_ == 1 && field_ == "version") {
      if (!v || *v > UINT32_MAX) return fail_with(fmt::format("invalid value: {}, expected u32", found));
      out.version = static_cast<uint32_t>(*v);
      return true;
    }
    if (depth_ == 3 && field_ == "bytes") {
      if (!v) return fail_with(fmt::format("invalid value: {}, expected u64", found));
      part_.bytes = *v;
      return true;
    }
    if (depth_ == 3 && field_ == "blobs") {
      if (!v || *v > UINT32_MAX) return fail_with(fmt::format("invalid value: {}, expected u32", found));
      part_.blobs = static_cast<uint32_t>(*v);
      return true;
    }
    return scalar(found);
  }

  int depth_ = 0;  // 0 outside, 1 in the root object, 2 in "parts", 3 in a part
  int skip_ = 0;   // nesting inside a skipped member's value
  std::string field_;
  std::set<std::string> seen_, seen_part_;
  Part part_;
};

void json_string(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace

Manifest Manifest::parse(std::span<const uint8_t> bytes) {
  Reader r;
  bool ok = false;
  try {
    ok = json::sax_parse(bytes.begin(), bytes.end(), &r, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& e) {
    if (r.error.empty()) r.error = e.what();
  }
  if (!ok) {
    throw Error(r.error.empty() ? std::string("malformed JSON") : r.error).context("shared.json is not a manifest");
  }
  Manifest m = std::move(r.out);
  if (m.version != 1) fail("shared.json is version {}, and this reads up to {}", m.version, 1);
  for (const Part& p : m.parts) {
    if (!part_number(p.name)) fail("shared.json names a part {}, which is not shared.NNN.krin", text::quoted(p.name));
    if (!hex_u64(p.content)) {
      fail("part {} has a content id {} that is not 16 hex digits", p.name, text::quoted(p.content));
    }
  }
  return m;
}

std::string Manifest::to_bytes() const {
  std::string s = fmt::format("{{\n  \"version\": {},\n  \"parts\": ", version);
  if (parts.empty()) {
    s += "[]\n}\n";
    return s;
  }
  s += "[\n";
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& p = parts[i];
    s += "    {\n      \"name\": ";
    json_string(s, p.name);
    s += fmt::format(",\n      \"bytes\": {},\n      \"blobs\": {},\n      \"content\": ", p.bytes, p.blobs);
    json_string(s, p.content);
    s += i + 1 < parts.size() ? "\n    },\n" : "\n    }\n";
  }
  s += "  ]\n}\n";
  return s;
}

void Manifest::write(const std::filesystem::path& folder) const {
  std::filesystem::path path = folder / "shared.json";
  std::string text = to_bytes();
  // Whole or not at all: a reader never meets half a manifest.
  with_context(path.string(), [&] {
    sysio::Temp t = sysio::create_temp(path);
    try {
      sysio::write_all(t.file, 0, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
      sysio::sync_all(t.file);
      t.file.close();
      sysio::rename_over(t.path, path);
    } catch (...) {
      ::unlink(t.path.c_str());
      throw;
    }
  });
  fs::sync_parent(path.string());
}

std::optional<Manifest> Manifest::beside(const std::filesystem::path& folder) {
  std::filesystem::path path = folder / "shared.json";
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return with_context(path.string(), [&] {
    // A manifest lists parts in a few hundred bytes each: a larger file is not read whole.
    if (static_cast<uint64_t>(st.st_size) > MANIFEST_MAX) {
      fail("shared.json of {} B is past the {} B a manifest may have", st.st_size, MANIFEST_MAX);
    }
    std::vector<uint8_t> bytes;
    try {
      bytes = fs::read_file(path.string());
    } catch (Error& e) {
      // read_file names the path itself; keep the system's cause alone under it.
      throw Error(e.root());
    }
    return parse(bytes);
  });
}

uint32_t Manifest::next_number() const {
  uint32_t top = 0;
  for (const Part& p : parts) {
    if (auto n = part_number(p.name)) top = std::max(top, *n);
  }
  if (top == UINT32_MAX) fail("shared.json has no part number left after {}", top);
  return top + 1;
}

}  // namespace tesk::krin::shared
