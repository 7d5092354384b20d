/*
 * Converts a Symbols record to and from the `.quib` form: a small little-endian header followed by
 * a zstd-compressed FlatBuffers buffer. Writing goes from to_bytes through encode to compression;
 * reading goes from from_bytes through check_header and decompression to decode. The stamp travels
 * in the header alone, so encode does not write it and from_bytes sets it after decode returns.
 * Both directions run the record's own sanity check and report problems by throwing.
 */
#include "symbols/quib.h"

#include <zstd.h>

#include <cstring>
#include <memory>

#include "core/cursor.h"
#include "core/fbverify.h"
#include "payload/payload.h"
#include "symbols/records.h"
#include "symbols_bfbs_generated.h"

namespace tesk::symbols {

namespace fbs = flatbuffers;

namespace {

// Affects only the size and the time of writing; a reader needs no knowledge of the level.
constexpr int ZSTD_LEVEL = 3;
// decode accepts map kinds 0 to 19, so a new kind needs this raised before files that carry it can
// be read.
constexpr uint8_t MAP_KIND_COUNT = 20;
// Headroom a small file may claim beyond 64 bytes per packed byte.
constexpr uint64_t RAW_SLACK = 67108864;

// An empty string becomes a null offset: the table then stores no such field, and its reader gets
// a null pointer.
fbs::Offset<fbs::String> string_if(fbs::FlatBufferBuilder& fbb, const std::string& s) {
  return s.empty() ? fbs::Offset<fbs::String>() : fbb.CreateString(s);
}

// An absent vector reads as an empty list.
std::vector<std::string> strings_in(const fbs::Vector<fbs::Offset<fbs::String>>* v) {
  std::vector<std::string> out;
  if (!v) return out;
  out.reserve(v->size());
  for (const fbs::String* s : *v) out.push_back(s->str());
  return out;
}

// The strings are all built before CreateMaterial, because FlatBuffers cannot build a string while
// a table is open.
fbs::Offset<sfb::Material> material_out(fbs::FlatBufferBuilder& fbb, const MaterialSym& m) {
  auto name = string_if(fbb, m.name);
  auto shader = string_if(fbb, m.shader);
  auto script = string_if(fbb, m.script);
  auto albedo = string_if(fbb, m.albedo);
  auto normal = string_if(fbb, m.normal);
  auto orm = string_if(fbb, m.orm);
  auto emissive = string_if(fbb, m.emissive);
  auto albedo_b = string_if(fbb, m.albedo_b);
  auto props = string_if(fbb, m.props);
  auto flags_label = string_if(fbb, m.flags_label);
  auto skipped = string_if(fbb, m.skipped);
  // A material without `baked` leaves the field out, which keeps it distinct from one whose value
  // is 0.
  fbs::Optional<uint32_t> baked = fbs::nullopt;
  if (m.baked) baked = *m.baked;
  return sfb::CreateMaterial(fbb, name, shader, script, albedo, normal, orm, emissive, albedo_b, props,
                             m.surface_parms, m.surface_flags, m.contents_flags, flags_label, baked, skipped);
}

fbs::Offset<sfb::Report> report_out(fbs::FlatBufferBuilder& fbb, const ReportSym& r) {
  auto skipped_faces = counts_out(fbb, r.skipped_faces);
  std::vector<fbs::Offset<sfb::Names>> shaders;
  shaders.reserve(r.skipped_shaders.size());
  for (const auto& [reason, names] : r.skipped_shaders) {
    // Goes through CreateString, not string_if, so the key is present even for an empty reason.
    auto key = fbb.CreateString(reason);
    auto list = strings_out(fbb, names);
    shaders.push_back(sfb::CreateNames(fbb, key, list));
  }
  auto skipped_shaders = fbb.CreateVector(shaders);
  auto dropped = counts_out(fbb, r.dropped_entities);
  auto unresolved = strings_out(fbb, r.unresolved);
  auto unresolved_models = strings_out(fbb, r.unresolved_models);
  auto notes = strings_out(fbb, r.notes);
  return sfb::CreateReport(fbb, skipped_faces, skipped_shaders, dropped, unresolved, unresolved_models, notes);
}

// Writes rows by copying their bytes unconverted. The assertion compares only sizes, so a change
// to a field's order or type in Model must be matched in Wire even when it still compiles.
template <typename Model, typename Wire>
fbs::Offset<fbs::Vector<const Wire*>> block_out(fbs::FlatBufferBuilder& fbb, const std::vector<Model>& rows) {
  static_assert(sizeof(Model) == sizeof(Wire));
  // Not CreateUninitializedVectorOfStructs: it aligns to the struct's size, not its
  // alignment, which can leave the finished buffer misaligned.
  std::vector<Wire> out(rows.size());
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!rows.empty()) std::memcpy(static_cast<void*>(out.data()), rows.data(), rows.size() * sizeof(Wire));
  return fbb.CreateVectorOfStructs(out.data(), out.size());
}

// The inverse of block_out, under the same layout rule. The rows are copied, so they outlive the
// buffer; an absent vector gives an empty list.
template <typename Model, typename Wire>
std::vector<Model> block_in(const fbs::Vector<const Wire*>* v) {
  static_assert(sizeof(Model) == sizeof(Wire));
  std::vector<Model> out;
  if (!v || v->size() == 0) return out;
  out.resize(v->size());
  std::memcpy(static_cast<void*>(out.data()), v->Data(), v->size() * sizeof(Wire));
  return out;
}

// Lets a unique_ptr own the context, so that it is freed even when decode throws.
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

}  // namespace

std::vector<uint8_t> encode(const Symbols& s) {
  // Only a starting capacity, counted from the three row lists. The builder grows when strings and
  // materials need more.
  fbs::FlatBufferBuilder fbb(1024 + s.sources.size() * sizeof(sfb::Source) +
                             s.colliders.size() * sizeof(ColliderSym) + s.tri_runs.size() * sizeof(TriRun));

  auto level_name = string_if(fbb, s.level.name);
  auto level = sfb::CreateLevel(fbb, level_name, s.level.colliders, s.level.triangles, s.level.batches,
                                s.level.materials);

  auto generator = string_if(fbb, s.bake.generator);
  auto options = string_if(fbb, s.bake.options);
  auto bake = sfb::CreateBake(fbb, generator, s.bake.kind, options, s.bake.options_hash, s.bake.created_unix);

  auto strings = strings_out(fbb, s.strings);

  std::vector<fbs::Offset<sfb::Material>> mats;
  mats.reserve(s.materials.size());
  for (const auto& m : s.materials) mats.push_back(material_out(fbb, m));
  auto materials = fbb.CreateVector(mats);

  // Sources are converted field by field, unlike the two block_out lists, so Source need not share
  // the wire struct's layout. The arguments must follow the schema's field order.
  std::vector<sfb::Source> rows;
  rows.reserve(s.sources.size());
  for (const Source& r : s.sources)
    rows.emplace_back(r.kind, r.model, r.index, r.sub, r.entity, r.material, r.key_a, r.key_b, r.name, r.extra);
  auto sources = fbb.CreateVectorOfStructs(rows.data(), rows.size());
  auto colliders = block_out<ColliderSym, sfb::ColliderSym>(fbb, s.colliders);
  auto tri_runs = block_out<TriRun, sfb::TriRun>(fbb, s.tri_runs);
  auto report = report_out(fbb, s.report);

  auto root = sfb::CreateSymbolsTable(fbb, level, bake, strings, materials, sources, colliders, tri_runs, report);
  fbb.Finish(root);
  auto span = fbb.GetBufferSpan();
  // The span points into the builder, which dies on return, hence the copy.
  return std::vector<uint8_t>(span.begin(), span.end());
}

Symbols decode(std::span<const uint8_t> flatbuffer) {
  // `root` and all that is read from it point into these bytes, so `held` has to live until the
  // last field has been copied out.
  fbv::Aligned held(flatbuffer);
  flatbuffer = held.bytes();
  // Must come before GetRoot, which checks nothing itself; the accessors below follow stored
  // offsets on the strength of this step.
  fbv::verify_as<sfb::SymbolsTableBinarySchema>(flatbuffer);
  const sfb::SymbolsTable* root = fbs::GetRoot<sfb::SymbolsTable>(flatbuffer.data());

  Symbols out;
  if (const sfb::Level* l = root->level()) {
    out.level.name = text_of(l->name());
    out.level.colliders = l->colliders();
    out.level.triangles = l->triangles();
    out.level.batches = l->batches();
    out.level.materials = l->materials();
  }
  if (const sfb::Bake* b = root->bake()) {
    out.bake.generator = text_of(b->generator());
    out.bake.kind = b->kind();
    // An unknown map kind fails the whole decode, whereas an unknown source kind below is read as
    // 0.
    if (out.bake.kind >= MAP_KIND_COUNT) fail("unknown map kind {}", out.bake.kind);
    out.bake.options = text_of(b->options());
    out.bake.options_hash = b->options_hash();
    out.bake.created_unix = b->created_unix();
  }
  out.strings = strings_in(root->strings());
  if (const auto* mats = root->materials()) {
    out.materials.reserve(mats->size());
    for (const sfb::Material* m : *mats) out.materials.push_back(material_in(*m));
  }
  if (const auto* rows = root->sources()) {
    out.sources.resize(rows->size());
    for (size_t i = 0; i < rows->size(); ++i) {
      const sfb::Source* r = rows->Get(static_cast<fbs::uoffset_t>(i));
      Source& d = out.sources[i];
      // The row is kept even when its kind is unknown, so later rows hold their positions in the
      // list.
      d.kind = r->kind() <= SOURCE_KIND_MAX ? r->kind() : 0;
      d.model = r->model();
      d.index = r->index();
      d.sub = r->sub();
      d.entity = r->entity();
      d.material = r->material();
      d.key_a = r->key_a();
      d.key_b = r->key_b();
      d.name = r->name();
      d.extra = r->extra();
    }
  }
  out.colliders = block_in<ColliderSym, sfb::ColliderSym>(root->colliders());
  out.tri_runs = block_in<TriRun, sfb::TriRun>(root->tri_runs());
  if (const sfb::Report* r = root->report()) {
    out.report.skipped_faces = counts_in(r->skipped_faces());
    out.report.skipped_shaders = names_in(r->skipped_shaders());
    out.report.dropped_entities = counts_in(r->dropped_entities());
    out.report.unresolved = strings_in(r->unresolved());
    out.report.unresolved_models = strings_in(r->unresolved_models());
    out.report.notes = strings_in(r->notes());
  }
  // Runs last, on the filled record, though the stamp still has its default value at this point.
  if (auto err = out.sanity()) throw std::move(*err);
  return out;
}

// `head` needs to hold only the header while `total_size` counts the whole file, so a caller can
// check a file from its first bytes. The fields are read in the order to_bytes stores them, and
// only an exactly equal version is accepted.
QuibHeader check_header(std::span<const uint8_t> head, uint64_t total_size) {
  if (total_size < QUIB_HEADER_SIZE || head.size() < QUIB_HEADER_SIZE) {
    fail("not a .quib: {} bytes", total_size);
  }
  if (std::memcmp(head.data(), QUIB_MAGIC, sizeof QUIB_MAGIC) != 0) fail("not a .quib: bad magic");
  Cursor c(head, 8);
  QuibHeader h;
  h.version = c.u32();
  if (h.version != QUIB_VERSION) fail("`.quib` version {}, this build reads {}", h.version, QUIB_VERSION);
  h.stamp = c.u64();
  h.raw_size = c.u32();
  // Cannot wrap, since the total was found to be at least the header's size.
  uint64_t packed = total_size - QUIB_HEADER_SIZE;
  if (packed > QUIB_MAX_PACKED) fail("`.quib` is {} B packed, over {}", packed, QUIB_MAX_PACKED);
  // Bounds the claim before from_bytes allocates that much. 1000 packed bytes may claim up to 64 *
  // 1000 + 67108864 = 67172864 raw bytes, if QUIB_MAX_RAW allows it; the sum is done in 64 bits.
  if (h.raw_size > QUIB_MAX_RAW || h.raw_size > 64 * packed + RAW_SLACK) {
    fail("`.quib` claims {} B raw for {} B packed", h.raw_size, packed);
  }
  return h;
}

std::vector<uint8_t> to_bytes(const Symbols& symbols) {
  if (auto err = symbols.sanity()) throw std::move(*err).context("serialize symbols");
  std::vector<uint8_t> fb = encode(symbols);
  if (fb.size() > QUIB_MAX_RAW) fail("symbols are {} B, over {}", fb.size(), QUIB_MAX_RAW);

  // Sized for zstd's worst case, so compression cannot run out of room; the excess is cut off once
  // the real length is known.
  std::vector<uint8_t> out(QUIB_HEADER_SIZE + ZSTD_compressBound(fb.size()));
  std::memcpy(out.data(), QUIB_MAGIC, sizeof QUIB_MAGIC);
  // Version at byte 8, stamp at 12, raw size at 20: check_header walks the same layout, so the two
  // must change together.
  store_le<uint32_t>(out.data() + 8, QUIB_VERSION);
  store_le<uint64_t>(out.data() + 12, symbols.stamp);
  store_le<uint32_t>(out.data() + 20, static_cast<uint32_t>(fb.size()));
  size_t n = ZSTD_compress(out.data() + QUIB_HEADER_SIZE, out.size() - QUIB_HEADER_SIZE, fb.data(), fb.size(),
                           ZSTD_LEVEL);
  if (ZSTD_isError(n)) payload::zstd_fail(n);
  out.resize(QUIB_HEADER_SIZE + n);
  return out;
}

Symbols from_bytes(std::span<const uint8_t> bytes) {
  QuibHeader h = check_header(bytes, bytes.size());
  // Relies on check_header having refused input shorter than the header.
  auto body = bytes.subspan(QUIB_HEADER_SIZE);
  // The claimed size is the capacity given to zstd, so a frame that expands beyond it is an error,
  // not an overrun.
  std::vector<uint8_t> raw(h.raw_size);
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx) payload::zstd_fail("cannot create a decompression context");
  size_t n = ZSTD_decompressDCtx(dctx.get(), raw.data(), raw.size(), body.data(), body.size());
  if (ZSTD_isError(n)) payload::zstd_fail(n);
  // `n` may be less than the claimed size; passing only the bytes written keeps the zero-filled
  // tail out of verification.
  Symbols out = decode(std::span<const uint8_t>(raw.data(), n));
  out.stamp = h.stamp;
  return out;
}

}  // namespace tesk::symbols
