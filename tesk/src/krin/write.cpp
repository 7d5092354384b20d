#include "krin/write.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "core/cursor.h"
#include "core/text.h"
#include "krin/format.h"
#include "krin/sysio.h"

namespace tesk::krin {

namespace {

// Payloads are handed to the disk in blocks of this size as soon as they are out of the
// buffer, so the disk works while the caller packs the next ones and the final sync
// only waits for the tail.
// The payload buffer.
constexpr size_t BUFFER = 1048576;

constexpr uint64_t WRITEBACK_BLOCK = uint64_t{8} << 20;

// Starts writeback of the aligned blocks that the payload just appended completed.
// Everything below `end - buffered` has left the buffer, whose capacity bounds what it
// holds; a block is started once, when the flushed end first passes its end. Only a
// hint: errors are left to the final sync, which reports them.
void start_writeback(const fs::File& file, uint64_t begin, uint64_t end, uint64_t buffered) {
  uint64_t from = (begin > buffered ? begin - buffered : 0) / WRITEBACK_BLOCK * WRITEBACK_BLOCK;
  uint64_t to = (end > buffered ? end - buffered : 0) / WRITEBACK_BLOCK * WRITEBACK_BLOCK;
  if (to > from) {
    ::sync_file_range(file.fd(), static_cast<off_t>(from), static_cast<off_t>(to - from), SYNC_FILE_RANGE_WRITE);
  }
}

// Every check a reader makes of the finished store, made before it is handed out: a
// store whose own reader refuses it must not be reported as written. The digests are
// taken from these very bytes, so they are not taken again.
void check_as_read(std::span<const uint8_t> lead, uint64_t file_size) {
  const uint64_t count = load_le<uint32_t>(lead.data() + 32);
  KrinIndex::check_built(lead.first(HEADER_SIZE), lead.subspan(HEADER_SIZE, index_len(count)), file_size);
}

}  // namespace

std::filesystem::path temp_beside(const std::filesystem::path& path) { return sysio::temp_beside(path); }

std::vector<Planned> sorted_plan(std::vector<Planned> planned) {
  std::vector<Planned> kept;
  kept.reserve(planned.size());
  std::unordered_map<Key, uint64_t, KeyHash> seen;
  for (Planned& p : planned) {
    if (p.raw > MAX_RAW) fail("blob {} of {} B is past what a file carries", p.key, p.raw);
    auto [it, fresh] = seen.emplace(p.key, p.raw);
    if (!fresh) {
      if (it->second != p.raw) fail("blob {} is planned at {} B and {} B", p.key, it->second, p.raw);
      continue;
    }
    kept.push_back(p);
  }
  std::sort(kept.begin(), kept.end(), [](const Planned& a, const Planned& b) { return a.key < b.key; });
  if (kept.size() > MAX_BLOBS) fail("{} blobs where a file holds at most {}", kept.size(), MAX_BLOBS);
  return kept;
}

Writer Writer::create(const std::filesystem::path& path, std::vector<Planned> planned) {
  std::vector<Planned> plan = sorted_plan(std::move(planned));
  std::vector<ContentItem> items;
  items.reserve(plan.size());
  for (const Planned& p : plan) items.push_back({p.key, p.raw});
  uint64_t id = content_id(items);

  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !text::valid_utf8(name)) {
    fail("{} has no file name", path.string());
  }
  std::string id_hex = fmt::format("{:016x}", id);
  for (size_t at = name.find("{id}"); at != std::string::npos; at = name.find("{id}", at + id_hex.size())) {
    name.replace(at, 4, id_hex);
  }
  Writer w;
  w.path_ = path;
  w.path_.replace_filename(name);
  std::filesystem::path parent = w.path_.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) throw Error(ec.message()).context(fmt::format("create {}", parent.string()));
  }
  sysio::Temp t = sysio::create_temp(w.path_);
  w.temp_ = std::move(t.path);
  w.file_ = std::make_unique<fs::File>(std::move(t.file));
  uint64_t floor = sealed_floor(plan.size());
  w.out_ = std::make_unique<sysio::BufWriter>(*w.file_, floor, BUFFER);
  w.entries_.reserve(plan.size());
  for (const Planned& p : plan) {
    Entry e;
    e.key = p.key;
    e.descriptor = p.descriptor;
    e.raw = p.raw;
    e.kind = p.kind;
    w.entries_.push_back(e);
  }
  w.written_.assign(plan.size(), false);
  w.next_ = floor;
  return w;
}

Writer::~Writer() { discard(); }

void Writer::discard() {
  if (!out_) return;
  out_.reset();
  file_->close();
  ::unlink(temp_.c_str());
}

void Writer::broken() const {
  if (failed_) fail("{} cannot take more after a failed write", temp_.string());
  fail("{} is already finished", temp_.string());
}

void Writer::write_payload(const Key& key, std::span<const uint8_t> stored) {
  if (failed_ || !out_) broken();
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, const Key& k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) fail("blob {} is not planned for this file", key);
  size_t i = static_cast<size_t>(it - entries_.begin());
  if (written_[i]) return;
  if (stored.size() < MIN_STORED) fail("blob {} has a payload of {} B", key, stored.size());
  try {
    out_->write(stored);
  } catch (...) {
    failed_ = true;
    throw;
  }
  it->offset = next_;
  it->stored = stored.size();
  written_[i] = true;
  start_writeback(*file_, next_, next_ + stored.size(), BUFFER);
  next_ += stored.size();
}

Finished Writer::finish() {
  if (failed_ || !out_) broken();
  size_t unwritten = static_cast<size_t>(std::count(written_.begin(), written_.end(), false));
  if (unwritten) {
    size_t first = static_cast<size_t>(std::find(written_.begin(), written_.end(), false) - written_.begin());
    Key k = entries_[first].key;
    size_t planned = entries_.size();
    discard();
    fail("{} of {} planned blobs were never written, the first {}", unwritten, planned, k);
  }
  std::vector<uint8_t> lead = lead_for(entries_);
  try {
    check_as_read(lead, next_);
  } catch (...) {
    discard();
    throw;
  }
  // From here on a failure leaves the temporary file where it is.
  std::unique_ptr<sysio::BufWriter> out = std::move(out_);
  failed_ = true;
  out->flush();
  out->seek(0);
  out->write(lead);
  try {
    out->flush();
  } catch (Error& e) {
    fail("flush {}: {}", temp_.string(), e.message());
  }
  out.reset();
  sysio::sync_all(*file_);
  file_->close();
  sysio::rename_over(temp_, path_);
  fs::sync_parent(path_.string());
  failed_ = false;
  return Finished{path_, content_id(entries_), entries_.size(), next_};
}

std::vector<uint8_t> sealed_lead(std::span<const Planned> planned, std::span<const uint64_t> stored_sizes) {
  if (planned.size() != stored_sizes.size()) {
    fail("{} blobs planned against {} payload sizes", planned.size(), stored_sizes.size());
  }
  uint64_t at = sealed_floor(planned.size());
  std::vector<Entry> entries;
  entries.reserve(planned.size());
  for (size_t i = 0; i < planned.size(); ++i) {
    const Planned& p = planned[i];
    uint64_t s = stored_sizes[i];
    if (s < MIN_STORED) fail("blob {} has a payload of {} B", p.key, s);
    if (p.raw > MAX_RAW) fail("blob {} of {} B is past what a file carries", p.key, p.raw);
    Entry e;
    e.key = p.key;
    e.descriptor = p.descriptor;
    e.offset = at;
    e.stored = s;
    e.raw = p.raw;
    e.kind = p.kind;
    entries.push_back(e);
    at = sat_add(at, s);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  for (size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].key == entries[i - 1].key) fail("blob {} is given twice", entries[i].key);
  }
  std::vector<uint8_t> lead = lead_for(entries);
  check_as_read(lead, at);
  return lead;
}

std::vector<uint8_t> sealed_bytes(std::vector<std::pair<Planned, std::vector<uint8_t>>> blobs) {
  std::vector<Planned> plans;
  std::vector<uint64_t> sizes;
  plans.reserve(blobs.size());
  sizes.reserve(blobs.size());
  uint64_t total = 0;
  for (const auto& [p, bytes] : blobs) {
    plans.push_back(p);
    sizes.push_back(bytes.size());
    total += bytes.size();
  }
  std::vector<uint8_t> lead = sealed_lead(plans, sizes);
  std::vector<uint8_t> out;
  out.reserve(lead.size() + total);
  out.insert(out.end(), lead.begin(), lead.end());
  lead = {};
  for (auto& [p, bytes] : blobs) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    bytes = {};
  }
  return out;
}

}  // namespace tesk::krin
