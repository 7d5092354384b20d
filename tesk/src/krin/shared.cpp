/*
 * Turns a folder's "shared.json" into a checked list of numbered parts and back. Reading runs from
 * `beside` through `parse`, which builds the structure by kind and range first and then checks the
 * version, part names and content ids. Writing sends the text of `to_bytes` through a temporary
 * file that is synced and then renamed. `to_bytes` checks nothing, so a caller that fills a
 * Manifest by hand must keep to the rules `parse` enforces.
 */
#include "krin/shared.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cctype>

#include "core/error.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/text.h"
#include "krin/sysio.h"

namespace tesk::krin::shared {

// The shortest name has 7 + 3 + 5 = 15 characters: "shared.007.krin" gives 7, "shared.7.krin" is
// too short and "shared.000.krin" fails on its zero. Further leading zeros are accepted.
std::optional<uint32_t> part_number(std::string_view name) {
  constexpr std::string_view head = "shared.", tail = ".krin";
  if (name.size() < 15 || !name.starts_with(head) || !name.ends_with(tail)) return std::nullopt;
  std::string_view digits = name.substr(head.size(), name.size() - head.size() - tail.size());
  uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so `v` is at most 4294967295 before the next multiply and the
    // 64-bit sum cannot wrap, however long the name.
    if (v > UINT32_MAX) return std::nullopt;
  }
  if (v == 0) return std::nullopt;
  return static_cast<uint32_t>(v);
}

Part Part::make(std::string name, uint64_t bytes, uint32_t blobs, uint64_t content_id) {
  return Part{std::move(name), bytes, blobs, fmt::format("{:016x}", content_id)};
}

namespace {

// True for hex that fits 64 bits. Leading zeros do not count towards the 16 digits, so 20 digits
// that begin with four zeros pass, as does one plus sign in front.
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

using json::Kind;
using json::Value;

// The manifest's own form of a float where it wants an integer: no ".0".
void no_float(const Value& v, std::string_view expected) {
  if (v.kind == Kind::Float) fail("invalid type: floating point `{}`, expected {}", text::f64(v.f), expected);
}
uint32_t manifest_u32(const Value& v) {
  no_float(v, "u32");
  return json::read_u32(v);
}
uint64_t manifest_u64(const Value& v) {
  no_float(v, "u64");
  return json::read_u64(v);
}

const std::vector<json::Member>& read_map(const Value& v) {
  if (v.kind != Kind::Object) json::invalid_type(v, "a map");
  return v.members;
}

constexpr std::string_view TOP[] = {"version", "parts"};
constexpr std::string_view PART[] = {"name", "bytes", "blobs", "content"};
const json::Record TOP_RECORD{"a map", TOP};
const json::Record PART_RECORD{"a map", PART};

// Named members once each, in any order, of the right kinds and ranges; other members
// are skipped whole.
Manifest read_manifest(const Value& root) {
  Manifest m;
  // `f` and `g` are positions in TOP and PART, so reordering those arrays means renumbering the
  // branches here.
  json::read_record_members(read_map(root), TOP_RECORD, [&](size_t f, const Value& v) {
    if (f == 0) {
      m.version = manifest_u32(v);
      return;
    }
    for (const Value& item : json::read_array(v)) {
      Part p;
      json::read_record_members(read_map(item), PART_RECORD, [&](size_t g, const Value& x) {
        switch (g) {
          case 0: p.name = json::read_string(x); break;
          case 1: p.bytes = manifest_u64(x); break;
          case 2: p.blobs = manifest_u32(x); break;
          case 3: p.content = json::read_string(x); break;
        }
      });
      m.parts.push_back(std::move(p));
    }
  });
  return m;
}

}  // namespace

Manifest Manifest::parse(std::span<const uint8_t> bytes) {
  Manifest m = with_context("shared.json is not a manifest", [&] { return read_manifest(json::parse(bytes)); });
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
    json::put_string(s, p.name);
    s += fmt::format(",\n      \"bytes\": {},\n      \"blobs\": {},\n      \"content\": ", p.bytes, p.blobs);
    json::put_string(s, p.content);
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
      // The bytes must be on disk before the rename, or a crash could leave the final name on a
      // partial file.
      sysio::sync_all(t.file);
      t.file.close();
      sysio::rename_over(t.path, path);
    } catch (...) {
      ::unlink(t.path.c_str());
      throw;
    }
  });
  // The rename itself is sure to outlast a crash only once the folder is synced.
  fs::sync_parent(path.string());
}

std::optional<Manifest> Manifest::beside(const std::filesystem::path& folder) {
  std::filesystem::path path = folder / "shared.json";
  struct stat st;
  // Links are followed. A folder of that name, or a path stat cannot reach, counts as no manifest,
  // while a file that is found but cannot be read or parsed throws.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return with_context(path.string(), [&] {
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

// Gaps are not filled: parts 3 and 7 give 8, and an empty list gives 1.
uint32_t Manifest::next_number() const {
  uint32_t top = 0;
  for (const Part& p : parts) {
    if (auto n = part_number(p.name)) top = std::max(top, *n);
  }
  if (top == UINT32_MAX) fail("shared.json has no part number left after {}", top);
  return top + 1;
}

}  // namespace tesk::krin::shared
