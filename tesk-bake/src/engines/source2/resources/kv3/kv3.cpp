#include "engines/source2/resources/kv3/kv3.h"

#include <lz4.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <bit>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>

#include "core/error.h"
#include "core/text.h"
#include "readers/bytes/bytes.h"

namespace tesk_bake::source2::kv3 {

using bytes::Bytes;

namespace {

constexpr uint32_t MAGIC = 0x4B563300;
constexpr uint32_t TRAILER = 0xFFEEDD00;
// The most an LZ4 block can expand: every byte of input a 255-length run, plus a tail.
uint64_t lz4_bound(uint64_t packed) { return packed * 255 + 16; }

[[noreturn]] void truncated_kv3() { tesk::fail("truncated KV3"); }

std::span<const uint8_t> need(std::span<const uint8_t> s, uint64_t at, uint64_t n) {
  if (at > s.size() || n > s.size() - at) truncated_kv3();
  return s.subspan(at, n);
}

}  // namespace

namespace {

// A byte buffer whose growth leaves the new bytes unset: the decoders write them all.
template <typename T>
struct Unset : std::allocator<T> {
  using std::allocator<T>::allocator;
  template <typename U>
  struct rebind {
    using other = Unset<U>;
  };
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
using Buf = std::vector<uint8_t, Unset<uint8_t>>;

template <typename Out>
Out lz4_into(std::span<const uint8_t> input, size_t wanted) {
  if (input.size() > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      wanted > static_cast<size_t>(std::numeric_limits<int>::max()))
    tesk::fail("lz4: a {} byte block for {} bytes is too large", input.size(), wanted);
  Out out(wanted);
  if (wanted == 0 && input.empty()) return out;
  char none = 0;
  char* dst = wanted ? reinterpret_cast<char*>(out.data()) : &none;
  int got = LZ4_decompress_safe(reinterpret_cast<const char*>(input.data()), dst,
                                static_cast<int>(input.size()), static_cast<int>(wanted));
  if (got < 0) tesk::fail("lz4: malformed block (at input byte {})", -static_cast<int64_t>(got) - 1);
  if (static_cast<size_t>(got) != wanted) tesk::fail("lz4: got {} bytes, wanted {}", got, wanted);
  return out;
}

}  // namespace

std::vector<uint8_t> lz4_block(std::span<const uint8_t> input, size_t wanted) {
  return lz4_into<std::vector<uint8_t>>(input, wanted);
}

namespace {

// One whole frame at the start of `in` decoded in one call into `out` from `filled` on,
// when its header gives a size within `room` and within what its own bytes could
// expand to (so a header alone sizes nothing large). Gives the frame's stored length
// and adds its size to `filled`; 0, with `out` and `filled` as they were, when the
// frame is not of that kind or does not decode: the streaming decoder then reads it and
// reports what it finds.
template <typename Out>
size_t whole_frame(std::span<const uint8_t> in, Out& out, size_t& filled, uint64_t room) {
  const unsigned long long size = ZSTD_getFrameContentSize(in.data(), in.size());
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR || size == 0 || size > room) return 0;
  const size_t stored = ZSTD_findFrameCompressedSize(in.data(), in.size());
  if (ZSTD_isError(stored) || size > uint64_t{stored} * 255 + 65536) return 0;
  static thread_local std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!ctx) return 0;
  const size_t before = out.size();
  if (out.size() < filled + size) out.resize(filled + static_cast<size_t>(size));
  const size_t r = ZSTD_decompressDCtx(ctx.get(), out.data() + filled, static_cast<size_t>(size), in.data(), stored);
  if (ZSTD_isError(r) || r != size) {
    out.resize(before);
    return 0;
  }
  filled += static_cast<size_t>(size);
  return stored;
}

template <typename Out>
Out frames(std::span<const uint8_t> input, uint64_t wanted, uint64_t cap, bool whole) {
  Out out;
  if (wanted == 0) return out;
  if (wanted > cap) tesk::fail("zstd: {} bytes is past the {} byte cap", wanted, cap);
  std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> ctx(nullptr, ZSTD_freeDCtx);
  size_t in_pos = 0;
  // The buffer grows with what the frames give, never ahead of them from `wanted` alone.
  size_t filled = 0;
  while (filled < wanted) {
    if (in_pos >= input.size()) tesk::fail("zstd: stream ended at {} of {} bytes", filled, wanted);
    uint32_t magic = 0;
    if (input.size() - in_pos >= 4) std::memcpy(&magic, input.data() + in_pos, 4);
    if (magic != ZSTD_MAGICNUMBER) tesk::fail("zstd: {}", ZSTD_getErrorString(ZSTD_error_prefix_unknown));
    if (whole)
      if (const size_t stored = whole_frame(input.subspan(in_pos), out, filled, wanted - filled)) {
        in_pos += stored;
        continue;
      }
    if (!ctx) {
      ctx.reset(ZSTD_createDCtx());
      if (!ctx) tesk::fail("zstd: out of memory");
    }
    ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_only);
    const size_t frame_start = in_pos;
    size_t frame_out = 0;
    for (;;) {
      if (out.size() == filled) {
        size_t grow = std::max<size_t>(out.size(), 1 << 16);
        out.resize(static_cast<size_t>(std::min<uint64_t>(wanted, static_cast<uint64_t>(out.size()) + grow)));
      }
      ZSTD_inBuffer in{input.data(), input.size(), in_pos};
      ZSTD_outBuffer o{out.data(), out.size(), filled};
      size_t r = ZSTD_decompressStream(ctx.get(), &o, &in);
      if (ZSTD_isError(r)) tesk::fail("zstd: {}", ZSTD_getErrorName(r));
      const bool moved = in.pos != in_pos || o.pos != filled;
      frame_out += o.pos - filled;
      in_pos = in.pos;
      filled = o.pos;
      if (r == 0) break;  // the frame ended
      if (filled == wanted) break;
      if (in_pos >= input.size()) break;  // cut short: reported at the loop's top
      if (!moved) tesk::fail("zstd: empty frame");
    }
    if (in_pos == frame_start && frame_out == 0) tesk::fail("zstd: empty frame");
  }
  out.resize(filled);
  return out;
}

}  // namespace

std::vector<uint8_t> zstd_frames(std::span<const uint8_t> input, uint64_t wanted, uint64_t cap) {
  return frames<std::vector<uint8_t>>(input, wanted, cap, true);
}

std::vector<uint8_t> zstd_frames_streamed(std::span<const uint8_t> input, uint64_t wanted, uint64_t cap) {
  return frames<std::vector<uint8_t>>(input, wanted, cap, false);
}

namespace {

struct Lanes {
  Bytes l1, l2, l4, l8;
};

// Splits a buffer's start into its four lanes; the cursor ends after lane 8.
// Versions 2 to 4 align even an empty lane and have lane 2 only in version 4; version 5
// aligns only lanes that hold something.
Lanes split(Bytes& c, uint32_t version, uint64_t n1, uint64_t n2, uint64_t n4, uint64_t n8) {
  auto align = [&](size_t a, uint64_t count) {
    if (version == 5 && count == 0) return;
    c.pos = (c.pos + a - 1) / a * a;
  };
  Lanes l;
  l.l1 = Bytes{c.take(n1)};
  if (version >= 4) {
    align(2, n2);
    l.l2 = Bytes{c.take(n2 * 2)};
  }
  align(4, n4);
  l.l4 = Bytes{c.take(n4 * 4)};
  align(8, n8);
  l.l8 = Bytes{c.take(n8 * 8)};
  return l;
}

struct Header {
  uint32_t version = 0, method = 0;
  uint16_t frame = 0;
  uint32_t count1 = 0, count2 = 0, count4 = 0, count8 = 0, types = 0;
  uint32_t size_a = 0, packed_a = 0, size_b = 0, packed_b = 0;
  uint32_t blob_count = 0, blob_bytes = 0;
  uint32_t b1 = 0, b2 = 0, b4 = 0, b8 = 0, objects = 0;
};

Header header(Bytes& c) {
  Header h;
  uint32_t magic = c.u32();
  if (magic < MAGIC + 1 || magic > MAGIC + 5) tesk::fail("not binary KV3 (magic {:#x})", magic);
  h.version = magic - MAGIC;
  if (h.version == 1) tesk::fail("KV3 version {} is not supported", h.version);
  c.skip(16);
  h.method = c.u32();
  c.u16();  // dictionary id
  h.frame = c.u16();
  h.count1 = c.u32();
  h.count4 = c.u32();
  h.count8 = c.u32();
  h.types = c.u32();
  c.u16();
  c.u16();
  h.size_a = c.u32();
  h.packed_a = c.u32();
  h.blob_count = c.u32();
  h.blob_bytes = c.u32();
  if (h.version >= 4) {
    h.count2 = c.u32();
    c.u32();
  }
  if (h.version == 5) {
    h.size_a = c.u32();
    h.packed_a = c.u32();
    h.size_b = c.u32();
    h.packed_b = c.u32();
    h.b1 = c.u32();
    h.b2 = c.u32();
    h.b4 = c.u32();
    h.b8 = c.u32();
    c.u32();
    h.objects = c.u32();
    c.u32();
    c.u32();
  }
  return h;
}

struct Buffers {
  Buf a, b, blobs;
  // Zstandard gives the blobs in the same buffer as A (versions 2 to 4) or B (version 5):
  // `blob_view` points there instead of a copy in `blobs`.
  std::span<const uint8_t> blob_view;
  bool blobs_packed = false;              // LZ4 chunks still to decode, in `packed`
  std::span<const uint8_t> packed;        // a view of the block itself
};

Buf lz4_checked(std::span<const uint8_t> packed, uint32_t wanted) {
  if (wanted > lz4_bound(packed.size())) truncated_kv3();
  return lz4_into<Buf>(packed, wanted);
}

Buf copy(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }

Buffers decompress(const Header& h, std::span<const uint8_t> payload) {
  Buffers out;
  const uint64_t blob = h.blob_bytes;
  if (h.version < 5) {
    if (h.method == 0) {
      out.a = copy(need(payload, 0, h.size_a));
      if (payload.size() - h.size_a >= blob) out.blobs = copy(payload.subspan(h.size_a, blob));
    } else if (h.method == 1) {
      out.a = lz4_checked(need(payload, 0, h.packed_a), h.size_a);
      out.packed = payload.subspan(h.packed_a);
      out.blobs_packed = true;
    } else if (h.method == 2) {
      out.a = frames<Buf>(need(payload, 0, h.packed_a), uint64_t{h.size_a} + blob, MAX_BUFFER, true);
      if (out.a.size() < h.size_a + blob) tesk::fail("zstd KV3 decoded short");
      out.blob_view = std::span<const uint8_t>(out.a).subspan(h.size_a, blob);
    } else {
      tesk::fail("KV3 compression {} is not supported", h.method);
    }
    return out;
  }
  if (h.method == 0) {
    out.a = copy(need(payload, 0, h.size_a));
    out.b = copy(need(payload, h.size_a, h.size_b));
    const uint64_t at = uint64_t{h.size_a} + h.size_b;
    if (payload.size() - at >= blob) out.blobs = copy(payload.subspan(at, blob));
  } else if (h.method == 1) {
    need(payload, 0, uint64_t{h.packed_a} + h.packed_b);
    out.a = lz4_checked(payload.subspan(0, h.packed_a), h.size_a);
    out.b = lz4_checked(payload.subspan(h.packed_a, h.packed_b), h.size_b);
    out.packed = payload.subspan(uint64_t{h.packed_a} + h.packed_b);
    out.blobs_packed = true;
  } else if (h.method == 2) {
    out.a = frames<Buf>(need(payload, 0, h.packed_a), h.size_a, MAX_BUFFER, true);
    if (out.a.size() < h.size_a) tesk::fail("zstd KV3 decoded short");
    out.b = frames<Buf>(payload.subspan(h.packed_a), uint64_t{h.size_b} + blob, MAX_BUFFER, true);
    if (out.b.size() < h.size_b + blob) tesk::fail("zstd KV3 decoded short");
    out.blob_view = std::span<const uint8_t>(out.b).subspan(h.size_b, blob);
  } else {
    tesk::fail("KV3 compression {} is not supported", h.method);
  }
  return out;
}

}  // namespace

namespace {

// The storage of a decoded block, shared by the trees built from it: the decoded
// buffers (strings and blobs are read in place) and the string table.
struct Store {
  Buffers buf;
  std::vector<detail::Text> texts;
  std::deque<std::string> mended;  // texts that were not valid UTF-8, made valid
};

// Bump storage for a document's parts; freed whole, its parts never one by one.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    while (chunks_) free(std::exchange(chunks_, chunks_->next));
  }

  // `n` bytes aligned to 8.
  void* take(size_t n) {
    n = (n + 7) & ~size_t{7};
    if (static_cast<size_t>(end_ - cur_) < n) refill(n);
    void* p = cur_;
    cur_ += n;
    return p;
  }
  // Whether `n` bytes (a multiple of 8) fit without a new chunk; `bump` then takes them.
  bool fits(size_t n) const { return static_cast<size_t>(end_ - cur_) >= n; }
  char* bump(size_t n) { return std::exchange(cur_, cur_ + n); }

  // Chunks double up to 32 MiB, so a large tree needs few of them and a small one
  // claims little; a run larger than that gets a chunk of its own size.
  void refill(size_t n) {
    const size_t size = std::max(n, std::min(std::max<size_t>(total_, 16 << 10), size_t{32} << 20));
    auto* c = static_cast<Chunk*>(malloc(sizeof(Chunk) + size));
    if (!c) throw std::bad_alloc();
    c->next = chunks_;
    chunks_ = c;
    cur_ = reinterpret_cast<char*>(c + 1);
    end_ = cur_ + size;
    total_ += size;
  }

 private:
  struct Chunk {
    Chunk* next;
    size_t pad;  // items start 16 bytes in
  };
  Chunk* chunks_ = nullptr;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  size_t total_ = 0;
};

struct Document {
  std::shared_ptr<const Store> store;
  Arena arena;
};

}  // namespace

void detail::release_document(void* doc) { delete static_cast<Document*>(doc); }

// Makes the parts of a document's tree in place: views of its texts and bytes, and runs
// in its arena. A root run carries the document's address before it.
struct detail::Build {
  template <size_t I, typename... A>
  static void put(Value* slot, A&&... a) {
    ::new (static_cast<void*>(slot)) Value{decltype(Value::v)(std::in_place_index<I>, std::forward<A>(a)...)};
  }
  static void text(Value* slot, const Text* t) { put<5>(slot, Adopt{}, reinterpret_cast<uintptr_t>(t)); }
  static void key(String* slot, const Text* t) {
    ::new (static_cast<void*>(slot)) String(Adopt{}, reinterpret_cast<uintptr_t>(t));
  }
  static void blob(Value* slot, const Bytes* b) {
    put<6>(slot);
    std::get<6>(slot->v).bytes.p_ = reinterpret_cast<uintptr_t>(b);
  }
  template <typename T>
  static T* items(Run* r) {
    return Seq<T>::items(r);
  }
  template <typename T>
  static Run* run(Arena& arena, size_t room, Document* root) {
    char* p = static_cast<char*>(arena.take(sizeof(Run) + room * sizeof(T) + (root ? sizeof(void*) : 0)));
    if (root) {
      std::memcpy(p, &root, sizeof(void*));
      p += sizeof(void*);
    }
    auto* r = reinterpret_cast<Run*>(p);
    r->size = 0;
    r->room = static_cast<uint32_t>(room);
    return r;
  }
  // A run with more room, holding the items so far (parts move by their bytes).
  template <typename T>
  static Run* grown(Arena& arena, Run* r, size_t room, Document* root) {
    Run* g = run<T>(arena, room, root);
    std::memcpy(static_cast<void*>(items<T>(g)), static_cast<const void*>(items<T>(r)), r->room * sizeof(T));
    return g;
  }
  template <size_t I, typename T>
  static void seq(Value* slot, Run* r, bool root) {
    put<I>(slot, Adopt{}, reinterpret_cast<uintptr_t>(r) | (root ? Seq<T>::ROOT : 0));
  }
  static constexpr uintptr_t ROOT = Seq<Value>::ROOT;
};

namespace {
using detail::Build;
}  // namespace

struct Reader::Impl {
  uint32_t version = 0;
  std::shared_ptr<Store> store;
  std::vector<std::string> strings;  // the texts as strings, for `Head::text` and `key`
  bool have_strings = false;
  Lanes a, b;
  bool use_b = false;
  Bytes types;
  Bytes members;  // version 5: one u32 per object
  std::vector<uint32_t> blob_sizes;
  bool blob_list = false;  // blob count above zero
  size_t next_blob = 0;
  Bytes blobs;
  uint64_t budget = 0;  // values still allowed
  uint64_t block_bytes = 0;
  // Items reserved by the containers being built, not yet made: no reservation takes
  // more than the budget leaves after them, so nested counts cannot claim much.
  uint64_t reserved = 0;
  Document* doc = nullptr;  // while a tree is built

  explicit Impl(std::span<const uint8_t> bytes);

  Lanes& lanes() { return use_b ? b : a; }

  uint8_t type_byte() {
    uint8_t t = types.u8();
    if (t >= 0x80) {
      types.u8();  // flag byte
      t &= version == 2 ? 0x7F : 0x3F;
    }
    return t;
  }

  void count_value() {
    if (budget == 0) tesk::fail("KV3 block of {} bytes holds too many values", block_bytes);
    --budget;
  }

  // The text at `index`; none (the empty text) for a negative index.
  const detail::Text* text_at(int32_t index) {
    if (index < 0) return nullptr;
    const auto& texts = store->texts;
    if (static_cast<size_t>(index) >= texts.size()) tesk::fail("string {} of {}", index, texts.size());
    return &texts[static_cast<size_t>(index)];
  }

  const std::string& string_at(int32_t index) {
    static const std::string none;
    const detail::Text* t = text_at(index);
    if (!t) return none;
    if (!have_strings) {
      // All at once, so the references handed out stay put.
      strings.reserve(store->texts.size());
      for (const detail::Text& x : store->texts) strings.emplace_back(x.data, x.size);
      have_strings = true;
    }
    return strings[static_cast<size_t>(t - store->texts.data())];
  }

  std::span<const uint8_t> blob() {
    if (blob_list) {
      if (next_blob >= blob_sizes.size()) tesk::fail("blob {} of {}", next_blob, blob_sizes.size());
      return blobs.take(blob_sizes[next_blob++]);
    }
    int32_t n = static_cast<int32_t>(lanes().l4.u32());
    if (n < 0) truncated_kv3();
    return lanes().l1.take(static_cast<size_t>(n));
  }

  static uint64_t count_of(uint32_t word) {
    int32_t n = static_cast<int32_t>(word);
    return n < 0 ? uint64_t{0} : static_cast<uint64_t>(n);
  }

  // A value's own data; the children of an array or object are left to the caller.
  Head head(uint8_t code, size_t depth) {
    if (depth > MAX_DEPTH) tesk::fail("KV3 nesting deeper than {} levels", MAX_DEPTH);
    count_value();
    Lanes& l = lanes();
    Head h;
    h.depth = depth;
    using K = Head::Kind;
    auto set_int = [&](int64_t i) { h.kind = K::Int, h.i = i; };
    auto set_uint = [&](uint64_t u) { h.kind = K::UInt, h.u = u; };
    auto set_bool = [&](bool b) { h.kind = K::Bool, h.boolean = b; };
    auto set_double = [&](double d) { h.kind = K::Double, h.d = d; };
    switch (code) {
      case 1: h.kind = K::Null; break;
      case 2: set_bool(l.l1.u8() != 0); break;
      case 3: set_int(static_cast<int64_t>(l.l8.u64())); break;
      case 4: set_uint(l.l8.u64()); break;
      case 5: set_double(std::bit_cast<double>(l.l8.u64())); break;
      case 6:
        h.kind = K::String;
        h.text = &string_at(static_cast<int32_t>(l.l4.u32()));
        break;
      case 7:
        h.kind = K::Blob;
        h.blob = blob();
        break;
      case 8:
        h.kind = K::Array;
        h.count = count_of(l.l4.u32());
        break;
      case 9:
        h.kind = K::Object;
        h.count = version == 5 ? uint64_t{members.u32()} : count_of(l.l4.u32());
        break;
      case 10:
        h.kind = K::Array;
        h.count = count_of(l.l4.u32());
        h.typed = true;
        h.element = type_byte();
        break;
      case 11: set_int(static_cast<int64_t>(static_cast<int32_t>(l.l4.u32()))); break;
      case 12: set_uint(static_cast<uint64_t>(l.l4.u32())); break;
      case 13: set_bool(true); break;
      case 14: set_bool(false); break;
      case 15: set_int(0); break;
      case 16: set_int(1); break;
      case 17: set_double(0.0); break;
      case 18: set_double(1.0); break;
      case 19: set_double(static_cast<double>(std::bit_cast<float>(l.l4.u32()))); break;
      case 20: set_int(static_cast<int64_t>(l.l2.i16())); break;
      case 21: set_uint(static_cast<uint64_t>(l.l2.u16())); break;
      case 23: set_int(static_cast<int64_t>(static_cast<int8_t>(l.l1.u8()))); break;
      case 24:
        h.kind = K::Array;
        h.count = l.l1.u8();
        h.typed = true;
        h.element = type_byte();
        break;
      case 25:
        // Read from lane set B; the active set comes back after the last element.
        h.kind = K::Array;
        h.count = l.l1.u8();
        h.typed = true;
        h.restore = true;
        h.lanes_b = use_b;
        use_b = true;
        h.element = type_byte();
        break;
      default: tesk::fail("KV3 node type {} is not known", code);
    }
    return h;
  }

  Head child(const Head& parent) { return head(parent.typed ? parent.element : type_byte(), parent.depth + 1); }
  void end(const Head& parent) {
    if (parent.restore) use_b = parent.lanes_b;
  }
  const std::string& key() { return string_at(static_cast<int32_t>(lanes().l4.u32())); }

  void skip(const Head& h) {
    if (h.kind != Head::Kind::Array && h.kind != Head::Kind::Object) return;
    const bool object = h.kind == Head::Kind::Object;
    for (uint64_t i = 0; i < h.count; ++i) {
      if (object) key();
      skip(child(h));
    }
    end(h);
  }

  // Building a document's tree: the same reads, checks and failures as `head`,
  // `child` and `key` in the same order, each value made in place in its parent's
  // run, in one loop over an explicit stack. The loop calls nothing that returns: it
  // steps out for what needs a call (a new arena chunk, a larger run, a blob) and is
  // entered again after it, so its positions stay in registers. The positions read
  // most (type bytes, lanes 4 and 8) and the next item are the loop's locals; the rest
  // lives here.

  // The active lanes' ends (1, 2, 4, 8), the type bytes' and the member counts'; lane
  // 1's, 2's and the member counts' positions.
  const uint8_t *e1 = nullptr, *e2 = nullptr, *e4 = nullptr, *e8 = nullptr, *et = nullptr, *em = nullptr;
  const uint8_t *p1 = nullptr, *p2 = nullptr, *pm = nullptr;
  // The inactive lane set: positions and ends.
  const uint8_t *q1 = nullptr, *q2 = nullptr, *q4 = nullptr, *q8 = nullptr;
  const uint8_t *f1 = nullptr, *f2 = nullptr, *f4 = nullptr, *f8 = nullptr;
  const detail::Text* texts = nullptr;
  size_t ntexts = 0;
  uint8_t mask = 0x3F;  // of a type byte with a flag byte

  // An open container: its run and slot, where its items stop fitting the run or end
  // (both go to the slow path), and how its items read.
  struct Frame {
    detail::Run* run;
    Value* slot;
    char* limit;  // the slow path's position: the run's end, the last item's, or the first's
    char* end;    // past the last item
    char* out;    // the parent's next item, while this one is open
    uint64_t claim;
    uint32_t mode;  // ELEMENT bits, TYPED, OBJECT, RESTORE, WAS_B, ROOT, DEEP
  };
  static constexpr uint32_t TYPED = 1 << 8, OBJECT = 1 << 9, RESTORE = 1 << 10, WAS_B = 1 << 11, ROOT = 1 << 12,
                            DEEP = 1 << 13;
  // Frame 0 stands for no container: a root that is not one ends the loop there.
  std::array<Frame, MAX_DEPTH + 3> frames;
  Frame* deep_top = nullptr;  // a container opened above this one has items too deep

  // The loop's state while it is out, and what it left to do.
  enum Step : uint8_t { MAKE, NEXT, DONE, OPEN_ODD, GROW, BLOB };
  struct Held {
    const uint8_t *pt, *p4, *p8;
    char* out;
    Frame* top;
    int64_t left;
    Value* slot;
    uint64_t n;
    uint32_t mode;
  } held{};

  // Which cursor a read failed on, for the cursor's own message.
  enum Which : uint8_t { L1, L2, L4, L8, TYPES, MEMBERS };
  [[noreturn, gnu::cold, gnu::noinline]] void truncated(Which which, const uint8_t* p, size_t n) {
    const Lanes& set = lanes();
    const Bytes& c = which == L1      ? set.l1
                     : which == L2    ? set.l2
                     : which == L4    ? set.l4
                     : which == L8    ? set.l8
                     : which == TYPES ? types
                                      : members;
    Bytes at{c.data, c.data.empty() ? c.pos : static_cast<size_t>(p - c.data.data())};
    at.skip(n);  // fails with the cursor's message
    truncated_kv3();
  }
  // The budget ran out, unless the value is the end of the type bytes (read just
  // before), which `head` meets first.
  [[noreturn, gnu::cold, gnu::noinline]] void too_many(const uint8_t* pt) {
    if (pt - 1 == et) truncated(TYPES, et, 1);
    tesk::fail("KV3 block of {} bytes holds too many values", block_bytes);
  }
  [[noreturn, gnu::cold, gnu::noinline]] void unknown(uint8_t code, const uint8_t* pt) {
    if (code == 0 && pt - 1 == et) truncated(TYPES, et, 1);
    tesk::fail("KV3 node type {} is not known", code);
  }
  [[noreturn, gnu::cold, gnu::noinline]] void no_string(int32_t index) {
    tesk::fail("string {} of {}", index, ntexts);
  }

  // The first item of a container too deep to make, read as far as `head` reads
  // before its depth fails.
  [[noreturn, gnu::cold, gnu::noinline]] void too_deep(const Frame& f, const uint8_t* p4, const uint8_t* pt) {
    if (f.mode & OBJECT) {
      if (static_cast<size_t>(e4 - p4) < 4) truncated(L4, p4, 4);
      int32_t index;
      std::memcpy(&index, p4, 4);
      if (index >= 0 && static_cast<size_t>(index) >= ntexts) no_string(index);
    }
    if (!(f.mode & TYPED)) {
      if (pt == et) truncated(TYPES, pt, 1);
      if (*pt++ >= 0x80 && pt == et) truncated(TYPES, pt, 1);
    }
    tesk::fail("KV3 nesting deeper than {} levels", MAX_DEPTH);
  }

  // A blob's bytes, read as `blob` reads them, made at `slot`; gives the lane 4
  // position after it.
  const uint8_t* blob_at(Value* slot, const uint8_t* p4) {
    std::span<const uint8_t> bytes;
    if (blob_list) {
      if (next_blob >= blob_sizes.size()) tesk::fail("blob {} of {}", next_blob, blob_sizes.size());
      bytes = blobs.take(blob_sizes[next_blob++]);
    } else {
      if (static_cast<size_t>(e4 - p4) < 4) truncated(L4, p4, 4);
      int32_t n;
      std::memcpy(&n, p4, 4);
      p4 += 4;
      if (n < 0) truncated_kv3();
      if (n > 0) {
        if (static_cast<size_t>(e1 - p1) < static_cast<size_t>(n)) truncated(L1, p1, static_cast<size_t>(n));
        bytes = {p1, static_cast<size_t>(n)};
        p1 += n;
      }
    }
    if (bytes.empty()) {
      Build::put<6>(slot);
    } else {
      auto* d = static_cast<detail::Bytes*>(doc->arena.take(sizeof(detail::Bytes)));
      *d = detail::Bytes{bytes.data(), bytes.size()};
      Build::blob(slot, d);
    }
    return p4;
  }

  // The full run of `f` moved to one with twice the room (at most its count); gives
  // where the next item goes.
  char* grow(Frame& f, char* out) {
    auto move = [&]<typename T, size_t I>(std::in_place_index_t<I>) {
      const size_t made = static_cast<size_t>(reinterpret_cast<T*>(out) - Build::items<T>(f.run));
      const size_t count = static_cast<size_t>(reinterpret_cast<T*>(f.end) - Build::items<T>(f.run));
      const size_t more = std::min(count, std::max<size_t>(16, 2 * made));
      Document* owner = f.mode & ROOT ? doc : nullptr;
      f.run = Build::grown<T>(doc->arena, f.run, more, owner);
      f.run->size = static_cast<uint32_t>(count);
      Build::seq<I, T>(f.slot, f.run, owner);
      f.limit = reinterpret_cast<char*>(Build::items<T>(f.run) + more);
      f.end = reinterpret_cast<char*>(Build::items<T>(f.run) + count);
      return reinterpret_cast<char*>(Build::items<T>(f.run) + made);
    };
    if (f.mode & OBJECT) return move.template operator()<Member>(std::in_place_index<8>);
    return move.template operator()<Value>(std::in_place_index<7>);
  }

  // Opens the container `held` names, as the loop would, from outside it: the root
  // (its run carries the document's address before it), one whose items are too deep
  // (the first of them goes to the slow path, which fails there), and one that needs a
  // new arena chunk. Room for what the budget leaves after the rooms already claimed,
  // so nested counts cannot claim much.
  void open_odd() {
    Frame* const top = held.top;
    uint32_t mode = held.mode;
    if (top == frames.data()) mode |= ROOT;
    if (top >= deep_top) mode |= DEEP;
    const uint64_t left = held.left > 0 ? static_cast<uint64_t>(held.left) : 0;
    const uint64_t free = left > reserved ? left - reserved : 0;
    auto open_as = [&]<typename T, size_t I>(std::in_place_index_t<I>, size_t cap) {
      const uint64_t n = held.n;
      const uint64_t room = std::min<uint64_t>({n, cap, free});
      const size_t before = mode & ROOT ? sizeof(void*) : 0;
      char* at = static_cast<char*>(doc->arena.take(before + sizeof(detail::Run) + room * sizeof(T)));
      if (before) {
        Document* d = doc;
        std::memcpy(at, &d, sizeof(d));
      }
      auto* r = reinterpret_cast<detail::Run*>(at + before);
      r->size = static_cast<uint32_t>(n);
      r->room = static_cast<uint32_t>(room);
      Build::put<I>(held.slot, detail::Adopt{}, reinterpret_cast<uintptr_t>(r) | (before ? Build::ROOT : 0));
      char* items = reinterpret_cast<char*>(r + 1);
      top[1] = Frame{r, held.slot, mode & DEEP ? items : items + room * sizeof(T), items + n * sizeof(T), held.out, room,
                     mode};
      reserved += room;
      held.top = top + 1;
      held.out = items;
    };
    if (mode & OBJECT)
      open_as.template operator()<Member>(std::in_place_index<8>, MAX_RESERVE_MEMBERS);
    else
      open_as.template operator()<Value>(std::in_place_index<7>, MAX_RESERVE);
  }

  // Makes the inactive lane set the active one.
  [[gnu::always_inline]] void swap_sets(const uint8_t*& p4, const uint8_t*& p8) {
    std::swap(p1, q1), std::swap(p2, q2), std::swap(p4, q4), std::swap(p8, q8);
    std::swap(e1, f1), std::swap(e2, f2), std::swap(e4, f4), std::swap(e8, f8);
    use_b = !use_b;
  }

  // The loop, entered at `step`: MAKE a value of `code` at `slot`, or go on to the
  // NEXT item. Gives what it stepped out for.
  [[gnu::noinline]] Step loop(Step step, Value* slot, uint8_t code) {
    const uint8_t *pt = held.pt, *p4 = held.p4, *p8 = held.p8;
    char* out = held.out;
    Frame* top = held.top;
    int64_t left = held.left;
    uint64_t n = 0;
    uint32_t opening = 0;
    // Opens a container of `n` items at `slot` and makes it the one items go to; false,
    // with nothing done, for the root, a container whose items are too deep, and one
    // whose run needs a new arena chunk (all opened outside the loop). Room for what the
    // budget leaves after the rooms already claimed, so nested counts cannot claim much;
    // the slow path moves the run when it grows.
    auto open_as = [&]<typename T, size_t I>(std::in_place_index_t<I>, size_t cap) __attribute__((always_inline)) {
      if (__builtin_expect(top == frames.data() || top >= deep_top, 0)) return false;
      const uint64_t free = static_cast<uint64_t>(left) > reserved ? static_cast<uint64_t>(left) - reserved : 0;
      uint64_t room = std::min<uint64_t>(n, cap);
      if (room > free) room = free;
      const size_t bytes = sizeof(detail::Run) + room * sizeof(T);
      Arena& arena = doc->arena;
      if (__builtin_expect(!arena.fits(bytes), 0)) return false;
      auto* r = reinterpret_cast<detail::Run*>(arena.bump(bytes));
      r->size = static_cast<uint32_t>(n);
      r->room = static_cast<uint32_t>(room);
      Build::put<I>(slot, detail::Adopt{}, reinterpret_cast<uintptr_t>(r));
      char* items = reinterpret_cast<char*>(r + 1);
      ++top;
      *top = Frame{r, slot, items + room * sizeof(T), items + n * sizeof(T), out, room, opening};
      reserved += room;
      out = items;
      return true;
    };

#define KV3_READ(T, p, e, which)                                                                          \
  ({                                                                                                      \
    if (__builtin_expect(static_cast<size_t>((e) - (p)) < sizeof(T), 0)) truncated(which, p, sizeof(T)); \
    T v_;                                                                                                 \
    std::memcpy(&v_, p, sizeof(T));                                                                       \
    p += sizeof(T);                                                                                       \
    v_;                                                                                                   \
  })
#define KV3_TYPE()                                 \
  ({                                               \
    uint8_t t_ = KV3_READ(uint8_t, pt, et, TYPES); \
    if (__builtin_expect(t_ >= 0x80, 0)) {         \
      (void)KV3_READ(uint8_t, pt, et, TYPES);      \
      t_ &= mask;                                  \
    }                                              \
    t_;                                            \
  })
// An item's type byte, dispatched at once: the end reads as code 0.
#define KV3_ITEM_TYPE()                       \
  ({                                          \
    uint8_t t_ = *pt++;                       \
    if (__builtin_expect(t_ >= 0x80, 0)) {    \
      (void)KV3_READ(uint8_t, pt, et, TYPES); \
      t_ &= mask;                             \
    }                                         \
    t_;                                       \
  })

// The text at a string index: one test for both the empty text (negative) and a
// missing one.
#define KV3_TEXT(index)                                                       \
  ({                                                                          \
    const detail::Text* t_ = nullptr;                                         \
    if (__builtin_expect((index) < ntexts, 1))                                \
      t_ = texts + (index);                                                   \
    else if (static_cast<int32_t>(index) >= 0)                                \
      no_string(static_cast<int32_t>(index));                                 \
    t_;                                                                       \
  })
// The value at `slot` of type `code`; scalars go on to `NEXT`, the next item of the
// container they are in. Each kind of container has its own copy, so each copy's
// dispatch learns the codes that kind holds.
#define KV3_VALUE(NEXT)                                                                                          \
  if (__builtin_expect(--left < 0, 0)) too_many(pt);                                                             \
  switch (code) {                                                                                                \
    case 1: Build::put<0>(slot); goto NEXT;                                                                     \
    case 2: Build::put<1>(slot, KV3_READ(uint8_t, p1, e1, L1) != 0); goto NEXT;                                 \
    case 3: Build::put<2>(slot, static_cast<int64_t>(KV3_READ(uint64_t, p8, e8, L8))); goto NEXT;               \
    case 4: Build::put<3>(slot, KV3_READ(uint64_t, p8, e8, L8)); goto NEXT;                                     \
    case 5: Build::put<4>(slot, std::bit_cast<double>(KV3_READ(uint64_t, p8, e8, L8))); goto NEXT;              \
    case 6: {                                                                                                    \
      const uint32_t index = KV3_READ(uint32_t, p4, e4, L4);                                                     \
      Build::text(slot, KV3_TEXT(index));                                                                        \
      goto NEXT;                                                                                                 \
    }                                                                                                            \
    case 7: held.slot = slot, step = BLOB; goto step_out;                                                        \
    case 8: n = count_of(KV3_READ(uint32_t, p4, e4, L4)), opening = 0; goto open_array;                           \
    case 9:                                                                                                      \
      n = version == 5 ? uint64_t{KV3_READ(uint32_t, pm, em, MEMBERS)} : count_of(KV3_READ(uint32_t, p4, e4, L4)); \
      opening = OBJECT;                                                                                          \
      goto open_object;                                                                                          \
    case 10: n = count_of(KV3_READ(uint32_t, p4, e4, L4)), opening = TYPED | KV3_TYPE(); goto open_typed;        \
    case 11: Build::put<2>(slot, int64_t{static_cast<int32_t>(KV3_READ(uint32_t, p4, e4, L4))}); goto NEXT;      \
    case 12: Build::put<3>(slot, uint64_t{KV3_READ(uint32_t, p4, e4, L4)}); goto NEXT;                          \
    case 13: Build::put<1>(slot, true); goto NEXT;                                                               \
    case 14: Build::put<1>(slot, false); goto NEXT;                                                              \
    case 15: Build::put<2>(slot, int64_t{0}); goto NEXT;                                                         \
    case 16: Build::put<2>(slot, int64_t{1}); goto NEXT;                                                         \
    case 17: Build::put<4>(slot, 0.0); goto NEXT;                                                                \
    case 18: Build::put<4>(slot, 1.0); goto NEXT;                                                                \
    case 19: Build::put<4>(slot, double{std::bit_cast<float>(KV3_READ(uint32_t, p4, e4, L4))}); goto NEXT;       \
    case 20: Build::put<2>(slot, int64_t{static_cast<int16_t>(KV3_READ(uint16_t, p2, e2, L2))}); goto NEXT;      \
    case 21: Build::put<3>(slot, uint64_t{KV3_READ(uint16_t, p2, e2, L2)}); goto NEXT;                          \
    case 23: Build::put<2>(slot, int64_t{static_cast<int8_t>(KV3_READ(uint8_t, p1, e1, L1))}); goto NEXT;        \
    case 24: n = KV3_READ(uint8_t, p1, e1, L1), opening = TYPED | KV3_TYPE(); goto open_typed;                   \
    case 25:                                                                                                     \
      /* Read from lane set B; the active set comes back after the last element. */                             \
      n = KV3_READ(uint8_t, p1, e1, L1);                                                                         \
      opening = RESTORE | (use_b ? WAS_B : 0);                                                                   \
      if (!use_b) swap_sets(p4, p8);                                                                             \
      opening |= TYPED | KV3_TYPE();                                                                             \
      goto open_typed;                                                                                           \
    default: unknown(code, pt);                                                                                  \
  }

    if (step == NEXT) goto next;
    // The root: no container holds it.
    KV3_VALUE(next)
  in_array:
    KV3_VALUE(next_in_array)
  in_object:
    KV3_VALUE(next_in_object)
  in_typed:
    KV3_VALUE(next_in_typed)

  // Each kind of container opens at its own entry, which goes straight on to its first
  // item: a shared one would have to test the kind again.
  open_array:
    if (__builtin_expect(!open_as.template operator()<Value>(std::in_place_index<7>, MAX_RESERVE), 0)) goto open_odd;
    goto next_in_array;
  open_object:
    if (__builtin_expect(!open_as.template operator()<Member>(std::in_place_index<8>, MAX_RESERVE_MEMBERS), 0))
      goto open_odd;
    goto next_in_object;
  open_typed:
    if (__builtin_expect(!open_as.template operator()<Value>(std::in_place_index<7>, MAX_RESERVE), 0)) goto open_odd;
    goto next_in_typed;
  open_odd:
    held.slot = slot, held.n = n, held.mode = opening;
    step = OPEN_ODD;
    goto step_out;

  // The next item of the open container, by its kind.
  next_in_array:
    if (__builtin_expect(out == top->limit, 0)) goto slow;
    slot = reinterpret_cast<Value*>(out);
    out += sizeof(Value);
    code = KV3_ITEM_TYPE();
    goto in_array;
  next_in_object:
    if (__builtin_expect(out == top->limit, 0)) goto slow;
    {
      const uint32_t index = KV3_READ(uint32_t, p4, e4, L4);
      auto* m = reinterpret_cast<Member*>(out);
      Build::key(&m->first, KV3_TEXT(index));
      slot = &m->second;
      out += sizeof(Member);
    }
    code = KV3_ITEM_TYPE();
    goto in_object;
  next_in_typed:
    if (__builtin_expect(out == top->limit, 0)) goto slow;
    slot = reinterpret_cast<Value*>(out);
    out += sizeof(Value);
    code = static_cast<uint8_t>(top->mode);
    goto in_typed;
  next:
    // By the open container's kind: its TYPED and OBJECT bits.
    static_assert(TYPED == 1 << 8 && OBJECT == 1 << 9);
    {
      static const void* const by_kind[4] = {&&next_in_array, &&next_in_typed, &&next_in_object, &&next_in_object};
      goto* by_kind[(top->mode >> 8) & 3];
    }

  slow:
    // The open container ends here, or needs a larger run, or is too deep.
    for (;;) {
      if (top == frames.data()) {  // a root that is not a container
        step = DONE;
        goto step_out;
      }
      if (out != top->end) {
        if (top->mode & DEEP) too_deep(*top, p4, pt);
        step = GROW;
        goto step_out;
      }
      // Done.
      if ((top->mode & RESTORE) && use_b != bool(top->mode & WAS_B)) swap_sets(p4, p8);
      reserved -= top->claim;
      out = top->out;
      if (--top == frames.data()) {
        step = DONE;
        goto step_out;
      }
      if (out != top->limit) goto next;
    }
  step_out:
#undef KV3_VALUE
#undef KV3_TEXT
#undef KV3_ITEM_TYPE
#undef KV3_TYPE
#undef KV3_READ
    held.pt = pt, held.p4 = p4, held.p8 = p8, held.out = out, held.top = top, held.left = left;
    return step;
  }

  // Builds one value at `slot`: of type `code`, or, with `opened`, the items of the
  // container whose own data `opened` read (at `depth0`). A container made at the
  // first level gets a root run owning `doc`.
  void build(Value* slot, uint8_t code, const Head* opened, size_t depth0) {
    auto at = [](const Bytes& c) { return c.data.data() + c.pos; };
    auto end = [](const Bytes& c) { return c.data.data() + c.data.size(); };
    const Lanes& on = lanes();
    const Lanes& off = use_b ? a : b;
    held.pt = at(types), held.p4 = at(on.l4), held.p8 = at(on.l8);
    p1 = at(on.l1), p2 = at(on.l2), pm = at(members);
    e1 = end(on.l1), e2 = end(on.l2), e4 = end(on.l4), e8 = end(on.l8), et = end(types), em = end(members);
    q1 = at(off.l1), q2 = at(off.l2), q4 = at(off.l4), q8 = at(off.l8);
    f1 = end(off.l1), f2 = end(off.l2), f4 = end(off.l4), f8 = end(off.l8);
    texts = store->texts.data();
    ntexts = store->texts.size();
    mask = version == 2 ? 0x7F : 0x3F;
    held.left = static_cast<int64_t>(budget);
    held.top = frames.data();
    held.top->limit = nullptr;
    held.out = nullptr;
    deep_top = frames.data() + (MAX_DEPTH - depth0);
    // The byte after the type bytes (the blob sizes' or the trailer's, already read)
    // reads as code 0 while the tree is built; no value has that code, so the loop
    // reads an item's type byte without testing for the end first, and code 0 there
    // is the end.
    static const uint8_t no_types[1] = {0};
    uint8_t* const mark = types.data.empty() ? nullptr : const_cast<uint8_t*>(et);
    if (!mark) held.pt = et = no_types;
    struct Restore {
      uint8_t* at;
      uint8_t was;
      ~Restore() {
        if (at) *at = was;
      }
    } restore{mark, mark ? *mark : uint8_t{0}};
    if (mark) *mark = 0;

    Step step = MAKE;
    if (opened) {
      held.n = opened->count;
      held.mode = opened->kind == Head::Kind::Object ? OBJECT : (opened->typed ? TYPED | opened->element : 0);
      if (opened->restore) held.mode |= RESTORE | (opened->lanes_b ? WAS_B : 0);
      held.slot = slot;
      step = OPEN_ODD;
    }
    for (;;) {
      if (step == OPEN_ODD)
        open_odd();
      else if (step == GROW)
        held.out = grow(*held.top, held.out);
      else if (step == BLOB)
        held.p4 = blob_at(held.slot, held.p4);
      step = loop(step == MAKE ? MAKE : NEXT, slot, code);
      if (step == DONE) break;
    }

    auto back = [](Bytes& c, const uint8_t* p) { c.pos = static_cast<size_t>(p - c.data.data()); };
    Lanes& on_now = lanes();
    Lanes& off_now = use_b ? a : b;
    back(on_now.l1, p1), back(on_now.l2, p2), back(on_now.l4, held.p4), back(on_now.l8, held.p8);
    back(off_now.l1, q1), back(off_now.l2, q2), back(off_now.l4, q4), back(off_now.l8, q8);
    if (mark) back(types, held.pt);
    back(members, pm);
    budget = static_cast<uint64_t>(held.left);
  }

  // The tree of `h` (its own data already read): containers in a new document that
  // shares the store; a root text or blob is copied out, since nothing else holds it.
  Value tree(const Head& h) {
    using K = Head::Kind;
    Value out;
    switch (h.kind) {
      case K::Null: break;
      case K::Bool: out.v = h.boolean; break;
      case K::Int: out.v = h.i; break;
      case K::UInt: out.v = h.u; break;
      case K::Double: out.v = h.d; break;
      case K::String: out.v = String(*h.text); break;
      case K::Blob: out.v = Blob{BlobBytes(h.blob)}; break;
      case K::Array:
      case K::Object: {
        auto owned = std::make_unique<Document>();
        owned->store = store;
        doc = owned.get();
        alignas(Value) unsigned char raw[sizeof(Value)];
        auto* made = reinterpret_cast<Value*>(raw);
        build(made, 0, &h, h.depth);
        end(h);
        doc = nullptr;
        owned.release();  // now the root run's
        out = std::move(*made);
        made->~Value();
        break;
      }
    }
    return out;
  }

  // The whole block's tree, straight from the first type byte.
  Value parse() {
    auto owned = std::make_unique<Document>();
    owned->store = store;
    doc = owned.get();
    alignas(Value) unsigned char raw[sizeof(Value)];
    auto* made = reinterpret_cast<Value*>(raw);
    build(made, type_byte(), nullptr, 0);
    doc = nullptr;
    Value out;
    if (made->as_array() || made->object()) {
      owned.release();  // now the root run's
      out = std::move(*made);
    } else if (const String* s = made->string()) {
      out.v = String(s->view());
    } else if (const Blob* b = std::get_if<Blob>(&made->v)) {
      out.v = Blob{BlobBytes(b->bytes.span())};
    } else {
      out = *made;
    }
    made->~Value();
    return out;
  }
};

namespace {

// The string table: zero-terminated texts read in place, those that are not valid
// UTF-8 mended (as the byte cursor's `cstr` mends them) into storage of their own.
void read_texts(Bytes& c, uint32_t count, Store& store) {
  store.texts.reserve(std::min<size_t>(count, MAX_RESERVE));
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = c.pos, size = c.data.size();
    const void* zero = at < size ? std::memchr(c.data.data() + at, 0, size - at) : nullptr;
    if (!zero) tesk::fail("unterminated string at {}", at);
    const char* begin = reinterpret_cast<const char*>(c.data.data() + at);
    const size_t n = static_cast<size_t>(static_cast<const char*>(zero) - begin);
    std::string_view text(begin, n);
    bool ascii = true;
    for (char ch : text) ascii &= static_cast<unsigned char>(ch) < 0x80;
    if (!ascii && !tesk::text::valid_utf8(text)) {
      const std::string& m = store.mended.emplace_back(tesk::text::lossy_utf8(text));
      text = m;
    }
    store.texts.push_back(detail::Text{text.data(), text.size()});
    c.pos = at + n + 1;
  }
}

std::vector<uint32_t> read_u32s(Bytes& c, uint32_t count) {
  std::vector<uint32_t> out;
  out.reserve(std::min<size_t>(count, MAX_RESERVE));
  for (uint32_t i = 0; i < count; ++i) out.push_back(c.u32());
  return out;
}

// The blob data of method 1: LZ4 chunks of at most the frame size, each linked to the
// last 64 KiB decoded before it. The output grows only with decoded chunks, so sizes
// claimed by the header cost nothing until the data proves them.
Buf lz4_blobs(std::span<const uint32_t> sizes, uint16_t frame_field, Bytes& chunk_sizes,
                               std::span<const uint8_t> packed) {
  const uint64_t frame = frame_field == 0 ? 1 : frame_field;
  Buf out;
  // Room for what the chunk sizes present and the packed bytes can give, at most.
  uint64_t total = 0;
  for (uint32_t size : sizes) total += size;  // below 2^32 x 2^20 sizes: no wrap
  const uint64_t chunks = (chunk_sizes.data.size() - std::min(chunk_sizes.pos, chunk_sizes.data.size())) / 2;
  out.reserve(static_cast<size_t>(std::min({total, chunks * frame, lz4_bound(packed.size())})));
  Bytes in{packed};
  uint64_t chunk = 0;
  for (uint32_t size : sizes) {
    uint64_t left = size;
    while (left > 0) {
      const size_t want = static_cast<size_t>(std::min(frame, left));
      if (chunk_sizes.pos + 2 > chunk_sizes.data.size()) tesk::fail("blob frame {} has no compressed size", chunk);
      const uint16_t csize = chunk_sizes.u16();
      auto src = in.take(csize);
      ++chunk;
      const size_t at = out.size();
      out.resize(at + want);
      const size_t dict = std::min<size_t>(at, 65536);
      int got = LZ4_decompress_safe_usingDict(reinterpret_cast<const char*>(src.data()),
                                              reinterpret_cast<char*>(out.data() + at), static_cast<int>(src.size()),
                                              static_cast<int>(want), reinterpret_cast<const char*>(out.data() + at - dict),
                                              static_cast<int>(dict));
      if (got < 0) tesk::fail("lz4 blob frame {}: malformed block (at input byte {})", chunk, -static_cast<int64_t>(got) - 1);
      if (static_cast<size_t>(got) != want) tesk::fail("lz4 blob frame decoded to {} bytes, wanted {}", got, want);
      left -= want;
    }
  }
  return out;
}

}  // namespace

Reader::Impl::Impl(std::span<const uint8_t> bytes) : store(std::make_shared<Store>()) {
  Bytes c{bytes};
  const Header h = header(c);
  Buffers& buf = store->buf;
  buf = tesk::with_context(fmt::format("KV3 v{}", h.version), [&] { return decompress(h, bytes.subspan(c.pos)); });

  version = h.version;
  // Buffers A and B end where their sizes say, before any blobs sharing their storage.
  const bool shared = h.method == 2;
  const std::span<const uint8_t> buf_a = std::span<const uint8_t>(buf.a).first(shared && h.version < 5 ? h.size_a : buf.a.size());
  const std::span<const uint8_t> buf_b = std::span<const uint8_t>(buf.b).first(shared && h.version == 5 ? h.size_b : buf.b.size());
  Bytes ca{buf_a};
  a = split(ca, h.version, h.count1, h.count2, h.count4, h.count8);
  Bytes tail;  // the cursor holding the type bytes, blob sizes and trailer
  Bytes cb{buf_b};
  if (h.version < 5) {
    const uint32_t nstrings = a.l4.u32();
    const size_t before = ca.pos;
    read_texts(ca, nstrings, *store);
    const size_t string_bytes = ca.pos - before;
    if (h.types > string_bytes) types = Bytes{ca.take(h.types - string_bytes)};
    blob_sizes = read_u32s(ca, h.blob_count);
    tail = ca;
  } else {
    const uint32_t nstrings = a.l4.u32();
    read_texts(a.l1, nstrings, *store);
    members = Bytes{cb.take(uint64_t{h.objects} * 4)};
    b = split(cb, 5, h.b1, h.b2, h.b4, h.b8);
    types = Bytes{cb.take(h.types)};
    blob_sizes = read_u32s(cb, h.blob_count);
    tail = cb;
  }
  const uint32_t trailer = tail.u32();
  if (trailer != TRAILER) tesk::fail("KV3 v{} trailer is {:#x}", h.version, trailer);
  blob_list = h.blob_count > 0;
  if (buf.blobs_packed && blob_list) buf.blobs = lz4_blobs(blob_sizes, h.frame, tail, buf.packed);
  const std::span<const uint8_t> blob_bytes = shared ? buf.blob_view : std::span<const uint8_t>(buf.blobs);
  blobs = Bytes{blob_bytes};
  block_bytes = bytes.size();
  budget = std::max<uint64_t>(bytes.size(), buf_a.size() + buf_b.size() + blob_bytes.size()) + MAX_RESERVE;
}

Value parse(std::span<const uint8_t> bytes) {
  Reader::Impl r(bytes);
  return r.parse();
}

Reader::Reader(std::span<const uint8_t> bytes) : p_(std::make_unique<Impl>(bytes)) {}
Reader::~Reader() = default;
Head Reader::root() { return p_->head(p_->type_byte(), 0); }
const std::string& Reader::key() { return p_->key(); }
Head Reader::child(const Head& parent) { return p_->child(parent); }
void Reader::end(const Head& parent) { p_->end(parent); }
void Reader::skip(const Head& h) { p_->skip(h); }
Value Reader::tree(const Head& h) { return p_->tree(h); }

}  // namespace tesk_bake::source2::kv3
