/*
 * Turns a compressed stream into output by walking its headers: a block header at each BLOCK_SPAN
 * of output, then quanta that are copied, filled or handed to a codec. read_from_slice guards
 * read_sync, which calls extract_block once a quantum; Skua, Petrel and Albatross payloads go on
 * to decode_skua_quantum. The current header, restart offset and codec states live in the
 * Extractor and carry over between quanta. Work buffers are lent by the thread and go back zeroed.
 * seek_chunks walks the same headers without decoding, so both walks have to agree on sizes.
 */
#include "stream/mod.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kestrune::stream {

namespace {

constexpr const char* TARGET = "kestrune::stream";

template <typename F>
void debug(F&& line) {
  // line is called only here, so its text is built only when a hook wants it.
  if (log_enabled()) [[unlikely]] log_write(TARGET, line());
}

const char* flag(bool b) { return b ? "true" : "false"; }

}  // namespace

const char* to_text(DecoderType t) {
  switch (t) {
    case DecoderType::Gannet: return "Gannet";
    case DecoderType::Skua: return "Skua";
    case DecoderType::Petrel: return "Petrel";
    case DecoderType::Fulmar: return "Fulmar";
    case DecoderType::Albatross: return "Albatross";
  }
  return "?";
}

// Defined by exclusion: a decoder type added to the enum counts as this family until it is named
// here.
bool skua_family(DecoderType t) { return t != DecoderType::Gannet && t != DecoderType::Fulmar; }

size_t quantum_limit(DecoderType t) { return skua_family(t) ? SKUA_QUANTUM : GANNET_QUANTUM; }

std::string to_text(const BlockHeader& h) {
  return std::string("BlockHeader { decoder_type: ") + to_text(h.decoder_type) +
         ", restart_decoder: " + flag(h.restart_decoder) + ", uncompressed: " + flag(h.uncompressed) +
         ", use_checksums: " + flag(h.use_checksums) + " }";
}

std::string to_text(const QuantumHeader& q) {
  switch (q.kind) {
    case QuantumHeader::Kind::Compressed: return "Compressed { compressed_size: " + num(q.compressed_size) + " }";
    case QuantumHeader::Kind::WholeMatch:
      return "WholeMatch { whole_match_distance: " + num(q.whole_match_distance) + " }";
    case QuantumHeader::Kind::Memset: return "Memset { value: " + num(q.value) + " }";
    case QuantumHeader::Kind::Uncompressed: return "Uncompressed";
  }
  return "?";
}

// The low six bits of b0 are fixed, with the uncompressed and restart flags above them; b1 is the
// decoder code with the checksum flag on top. The bytes 8C 06 are a restart with code 6. The code
// is stored before any fault, so a caller can name the bad value.
ParsedBlock parse_block_header(uint8_t b0, uint8_t b1) {
  ParsedBlock p;
  p.code = b1 & 0x7F;
  if ((b0 & 0x3F) != 0x0C) {
    p.fault = ParsedBlock::Fault::BadBits;
    return p;
  }
  switch (p.code) {
    case 5: case 6: case 10: case 11: case 12: break;
    default: p.fault = ParsedBlock::Fault::BadType; return p;
  }
  p.header.decoder_type = static_cast<DecoderType>(p.code);
  p.header.uncompressed = (b0 & 0x40) != 0;
  p.header.restart_decoder = (b0 & 0x80) != 0;
  p.header.use_checksums = (b1 & 0x80) != 0;
  return p;
}

// Scratch and temp are halves of one zeroed allocation. The return path clears only as far as
// marks says, so whatever writes here has to keep marks up to date.
struct WorkBuffers {
  uint8_t* bytes;  // scratch, then temp
  decoder::WorkMarks marks;

  WorkBuffers() : bytes(static_cast<uint8_t*>(std::calloc(2 * SKUA_QUANTUM, 1))) {
    if (!bytes) throw std::bad_alloc();
  }
  ~WorkBuffers() { std::free(bytes); }
  WorkBuffers(const WorkBuffers&) = delete;
  WorkBuffers& operator=(const WorkBuffers&) = delete;
  std::span<uint8_t> scratch() { return {bytes, SKUA_QUANTUM}; }
  std::span<uint8_t> temp() { return {bytes + SKUA_QUANTUM, SKUA_QUANTUM}; }
};

namespace {

// The calling thread's pair while no extractor holds it; all zero.
thread_local std::unique_ptr<WorkBuffers> kept;

std::unique_ptr<WorkBuffers, WorkBuffersReturn> take_work_buffers() {
  // release empties kept, so a second extractor on this thread gets a new pair instead of sharing
  // this one.
  WorkBuffers* w = kept ? kept.release() : new WorkBuffers();
  return std::unique_ptr<WorkBuffers, WorkBuffersReturn>(w);
}

}  // namespace

void WorkBuffersReturn::operator()(WorkBuffers* w) const {
  // Clearing has to come before marks is reset, since the lengths come from it.
  std::memset(w->scratch().data(), 0, w->marks.scratch);
  std::memset(w->temp().data(), 0, w->marks.temp);
  w->marks = {};
  // Given back on the thread that ends the stream; a thread that took a new pair while
  // its own was held keeps one of them.
  if (!kept) kept.reset(w);
  else delete w;
}

bool kept_work_buffers_zero() {
  if (!kept) return true;
  const uint8_t* b = kept->bytes;
  return std::all_of(b, b + 2 * SKUA_QUANTUM, [](uint8_t v) { return v == 0; });
}

void drop_kept_work_buffers() { kept.reset(); }

Extractor::Extractor() = default;

std::optional<std::string> Extractor::context_text() const {
  return "block header: " + to_text(header_) + ", input bytes read: " + num(read_);
}

Built<DecoderType> Extractor::decoder_type(uint8_t code) const {
  switch (code) {
    case 5: case 6: case 10: case 11: case 12: return static_cast<DecoderType>(code);
    default: return raise("Unknown decoder type " + hex(code));
  }
}

template <size_t N>
Result<std::array<uint8_t, N>> Extractor::read_bytes(Slice& input, size_t n) {
  // The n bytes go to the end of the array with zeros in front: three bytes read into eight land
  // in elements 5 to 7. read_ moves before the read, so a short read is already counted in the
  // context text.
  KTRY(assert_le(n, N));
  read_ += n;
  std::array<uint8_t, N> a{};
  KTRY(input.read_to(std::span<uint8_t>(a.data() + (N - n), n)));
  return a;
}

Result<size_t> Extractor::read_from_slice(std::span<const uint8_t> input, std::span<uint8_t> output) {
  Slice in(input);
  // With this variable set, whatever its value, a Fault goes through to the caller instead of
  // becoming an error.
  if (std::getenv("KESTRUNE_PANIC") != nullptr) return read_sync(in, output);
  try {
    return read_sync(in, output);
  } catch (const Fault&) {
    return DecodeError("the decoder rejected the stream", context_text(), Place::here());
  }
}

Result<size_t> Extractor::read_sync(Slice& input, std::span<uint8_t> output) {
  debug([&] { return "reading to buf with size " + num(output.size()); });
  size_t written = 0;
  while (written < output.size()) {
    // written starts at 0 in each call, so the input of a call has to begin with a block header.
    // The mask works only for a BLOCK_SPAN that is a power of two.
    if ((written & (BLOCK_SPAN - 1)) == 0) {
      auto b = KTRY(at(read_bytes<2>(input, 2)));
      ParsedBlock parsed = parse_block_header(b[0], b[1]);
      // Only BadBits is handled here. A bad type falls to decoder_type, which accepts the same
      // codes and raises with the context text.
      if (parsed.fault == ParsedBlock::Fault::BadBits)
        return raise("Invalid header " + hex(uint32_t{b[0]} | uint32_t{b[1]} << 8));
      DecoderType type = KTRY(at(stamp(decoder_type(parsed.code))));
      header_ = parsed.header;
      header_.decoder_type = type;
      // This offset reaches the codec as dst_start and stays in force over later blocks until the
      // next restart.
      if (skua_family(type) && header_.restart_decoder) restart_at_ = written;
      debug([&] { return "Parsed header " + to_text(header_); });
    }
    size_t n = KTRY(extract_block(input, output, written));
    if (n == 0) break;
    written += n;
  }
  debug([&] { return "Output filled. Wrote " + num(written) + " bytes"; });
  return written;
}

// p is the quantum's offset in the output, and the return value is its size, cut short where the
// output ends. An uncompressed block has no quantum headers, so its bytes are read straight into
// place.
Result<size_t> Extractor::extract_block(Slice& input, std::span<uint8_t> output, size_t p) {
  const DecoderType type = header_.decoder_type;
  const size_t q = std::min(output.size() - p, quantum_limit(type));
  auto target = output.subspan(p, q);
  if (header_.uncompressed) {
    KTRY(at(input.read_to(target)));
    read_ += q;
    return q;
  }

  QuantumHeader qh{QuantumHeader::Kind::Uncompressed};
  if (!skua_family(type)) {
    auto h = KTRY(read_bytes<2>(input, 2));
    // The low 14 bits are the compressed size less one, so 0x0123 means 292 bytes. All ones is an
    // escape, and the top two bits then choose the kind.
    const uint32_t v = uint32_t{h[0]} << 8 | h[1];
    if ((v & 0x3FFF) != 0x3FFF) {
      qh = {QuantumHeader::Kind::Compressed, (v & 0x3FFF) + 1u};
    } else {
      switch (v >> 14) {
        case 0: {
          auto wb = KTRY(read_bytes<2>(input, 2));
          const uint64_t w = uint64_t{wb[0]} << 8 | wb[1];
          uint64_t d;
          // The two distance forms follow on without overlap: w from 0x8000 to 0xFFFF gives 1 to
          // 0x8000, and the long form starts at 0x8001.
          if (w >= 0x8000) {
            d = w - 0x7FFF;
          } else {
            uint64_t x = 0, shift = 0;
            for (;;) {
              auto c = read_bytes<1>(input, 1);
              if (!c.ok()) return raise(num(w) + ", " + num(x) + ", " + num(shift));
              const uint64_t b = c.value()[0];
              // Seven bits a byte, low ones first, and a set top bit ends the run. The 0x80 added
              // to a byte that goes on makes two-byte values start at 0x80, right after the
              // one-byte 0x7F.
              if (b & 0x80) {
                x += (b - 0x80) << (shift & 63);
                break;
              }
              x += (b + 0x80) << (shift & 63);
              shift += 7;
            }
            d = (x << 15) + w + 0x8001;
          }
          qh = {QuantumHeader::Kind::WholeMatch, 0, d};
          break;
        }
        case 1: {
          auto m = KTRY(read_bytes<1>(input, 1));
          qh = {QuantumHeader::Kind::Memset, 0, 0, m[0]};
          break;
        }
        case 2: qh = {QuantumHeader::Kind::Uncompressed}; break;
        default: return raise("unexpected match type " + num(v));
      }
    }
  } else {
    auto h = KTRY(read_bytes<8>(input, 3));
    // The size field has 18 bits here, again less one. The bits above it are looked at only when
    // it is all ones.
    const uint32_t v = uint32_t{h[5]} << 16 | uint32_t{h[6]} << 8 | h[7];
    if ((v & 0x3FFFF) != 0x3FFFF) {
      qh = {QuantumHeader::Kind::Compressed, (v & 0x3FFFF) + 1u};
    } else if (v >> 18 == 1) {
      auto m = KTRY(read_bytes<1>(input, 1));
      qh = {QuantumHeader::Kind::Memset, 0, 0, m[0]};
    } else {
      return raise("Invalid header data " + num(v));
    }
  }
  debug([&] { return "Parsed quantum " + to_text(qh); });

  switch (qh.kind) {
    case QuantumHeader::Kind::Memset:
      std::memset(target.data(), qh.value, q);
      debug([&] { return "Set block to " + num(qh.value); });
      return q;
    case QuantumHeader::Kind::WholeMatch: {
      const uint64_t d = qh.whole_match_distance;
      // d equal to p is allowed and copies from the first byte of this call's output; output of
      // earlier calls cannot be reached.
      if (d > p) return raise("Distance " + num(d) + " invalid - only " + num(p) + " bytes buffered");
      // One move: an overlapping source is read as it was, so no pattern repeats.
      std::memmove(target.data(), output.data() + (p - d), q);
      return q;
    }
    case QuantumHeader::Kind::Uncompressed:
      KTRY(at(input.read_to(target)));
      read_ += q;
      return q;
    case QuantumHeader::Kind::Compressed: {
      const size_t c = qh.compressed_size;
      auto payload = KTRY(input.read_slice(c));
      read_ += c;
      if (type == DecoderType::Gannet) {
        // The restart waits for the first compressed quantum and is then cleared, or each later
        // quantum of the block would begin with a new state.
        if (header_.restart_decoder) {
          gannet_.emplace(algorithm::GannetState::make());
          header_.restart_decoder = false;
        }
        if (!gannet_) return ErrorBuilder{"\"Gannet uninitialized\"", std::nullopt, nullptr};
      } else if (type == DecoderType::Fulmar) {
        if (header_.restart_decoder) {
          fulmar_.emplace(algorithm::FulmarState::make());
          header_.restart_decoder = false;
        }
        if (!fulmar_) return ErrorBuilder{"\"Fulmar uninitialized\"", std::nullopt, nullptr};
      }
      const size_t consumed = KTRY(at(decode_compressed(payload, output, p, q)));
      // A codec that does not use exactly the stored size is an error, even if it filled the
      // output.
      KTRY(assert_eq(consumed, c));
      debug([&] { return "Extracted " + num(q) + " bytes from " + num(c); });
      return q;
    }
  }
  fault("quantum kind");
}

Result<size_t> Extractor::decode_compressed(std::span<const uint8_t> payload, std::span<uint8_t> output, size_t p,
                                             size_t q) {
  if (header_.decoder_type == DecoderType::Gannet) {
    // The window is all output of this call so far plus the quantum.
    algorithm::Gannet g(payload, output.subspan(0, p + q), p);
    return g.decode_quantum(*gannet_);
  }
  if (header_.decoder_type == DecoderType::Fulmar) {
    algorithm::Fulmar f(*fulmar_, payload, output.subspan(0, p + q), p);
    return f.decode();
  }
  // These const objects are shared by all extractors, so what belongs to one stream is passed in
  // as arguments.
  static const algorithm::Skua skua;
  static const algorithm::Petrel petrel;
  static const algorithm::Albatross albatross;
  const algorithm::Algorithm& codec = header_.decoder_type == DecoderType::Skua     ? static_cast<const algorithm::Algorithm&>(skua)
                                      : header_.decoder_type == DecoderType::Petrel ? static_cast<const algorithm::Algorithm&>(petrel)
                                                                                    : static_cast<const algorithm::Algorithm&>(albatross);
  // Taken on first use and kept for later quanta; Gannet and Fulmar payloads have returned before
  // this point.
  if (!work_) work_ = take_work_buffers();
  return decode_skua_quantum(codec, work_->scratch(), work_->temp(), payload, output, p, q, restart_at_,
                             &work_->marks);
}

namespace {

template <typename F>
void sub_chunk_debug(F&& line) {
  if (log_enabled()) [[unlikely]] log_write("kestrune::decoder", line());
}

}  // namespace

// Splits one quantum into pieces of up to SUB_CHUNK output bytes, each with its own header. src
// counts within the payload, dst within the whole output. The result is the payload bytes used,
// which extract_block compares with the stored size.
Result<size_t> decode_skua_quantum(const algorithm::Algorithm& codec, std::span<uint8_t> scratch,
                                   std::span<uint8_t> temp, std::span<const uint8_t> payload,
                                   std::span<uint8_t> output, size_t p, size_t q, size_t dst_start,
                                   decoder::WorkMarks* marks) {
  using decoder::InPtr;
  using decoder::OutPtr;
  decoder::Core core(payload, output, scratch, temp, 0, p, p + q);
  core.marks = marks;
  while (core.dst < core.dst_end) {
    const size_t n = std::min(core.dst_end - core.dst, SUB_CHUNK);
    KTRY(core.assert_le(size_t{4}, payload.size() - core.src));
    auto h3 = KTRY(core.at(stamp(core.get_slice(InPtr{core.src}, 3))));
    const uint32_t h = uint32_t{h3[0]} << 16 | uint32_t{h3[1]} << 8 | h3[2];
    sub_chunk_debug([&] { return "index: " + num(core.src) + ", chunk header: " + num(h); });
    size_t used;
    // With the top bit clear, src is not moved past the three bytes: decode_bytes is given the
    // position of the header itself.
    if ((h & 0x800000) == 0) {
      sub_chunk_debug([] { return std::string("Stored as entropy without any match copying"); });
      size_t written = 0;
      used = KTRY(core.at(core.decode_bytes(OutPtr{core.dst}, InPtr{core.src}, InPtr{payload.size()}, written, n)));
      KTRY(core.assert_eq(written, n));
    } else {
      core.src += 3;
      // The low 19 bits are the size and the next four the mode: 0x880100 is 256 bytes in mode 1.
      used = h & 0x7FFFF;
      const uint32_t mode = (h >> 19) & 0xF;
      KTRY(core.assert_le(used, payload.size() - core.src));
      // A size below n goes to the codec, a size equal to n with mode 0 is a plain copy, and the
      // rest is refused.
      if (used < n) {
        sub_chunk_debug([&] { return std::string("processing with ") + codec.name(); });
        KTRY(core.at(codec.process(core, mode, InPtr{core.src}, used, OutPtr{dst_start}, OutPtr{core.dst}, n)));
      } else if (used > n || mode != 0) {
        return core.raise("Bad data. src_used: " + num(used) + ", dst_count: " + num(n) + ", mode: " + num(mode));
      } else {
        sub_chunk_debug([&] { return "copying " + num(n) + " bytes"; });
        KTRY(core.at(stamp(core.copy_bytes(OutPtr{core.dst}, InPtr{core.src}, n))));
      }
    }
    core.src += used;
    core.dst += n;
  }
  return core.src;
}

// Cuts the stream where a Skua-family block restarts, giving each piece its input and output
// range. Only headers are looked at, so damage inside a payload goes unnoticed. A size of 0 gives
// one default chunk.
Result<std::vector<SeekChunk>> seek_chunks(std::span<const uint8_t> input, size_t size) {
  if (size == 0) return std::vector<SeekChunk>{SeekChunk{}};
  // Input that ends inside a header fails with a place only, while fail adds a message and an
  // input offset.
  auto cut = [](Place place = Place::here()) { return DecodeError(std::nullopt, std::nullopt, place); };
  auto fail = [](std::string m, size_t at, Place place = Place::here()) {
    return DecodeError(std::move(m), "seek walk at input byte " + num(at), place);
  };
  const size_t len = input.size();
  std::vector<SeekChunk> chunks;
  size_t in = 0, out = 0, chunk_in = 0, chunk_out = 0;
  DecoderType type = DecoderType::Gannet;
  bool uncompressed = false;
  while (out < size) {
    const size_t step = in;
    if ((out & (BLOCK_SPAN - 1)) == 0) {
      if (len - in < 2) return cut();
      ParsedBlock parsed = parse_block_header(input[in], input[in + 1]);
      if (parsed.fault == ParsedBlock::Fault::BadBits)
        return fail("invalid block header " + hex(uint32_t{input[in]} | uint32_t{input[in + 1]} << 8), step);
      if (parsed.fault == ParsedBlock::Fault::BadType) return fail("unknown decoder type " + hex(parsed.code), step);
      type = parsed.header.decoder_type;
      uncompressed = parsed.header.uncompressed;
      // A restart at the very start must not close an empty chunk, hence the test on out. Gannet
      // and Fulmar restarts do not cut.
      if (skua_family(type) && parsed.header.restart_decoder && out > chunk_out) {
        chunks.push_back(SeekChunk{chunk_in, in, chunk_out, out});
        chunk_in = in;
        chunk_out = out;
      }
      in += 2;
    }
    const size_t q = std::min(size - out, quantum_limit(type));
    const size_t left = len - in;
    if (uncompressed) {
      in += q;
    } else if (skua_family(type)) {
      if (left < 3) return cut();
      const uint32_t v = uint32_t{input[in]} << 16 | uint32_t{input[in + 1]} << 8 | input[in + 2];
      // Three header bytes and the stored size plus one; the fill form is the header and one value
      // byte.
      if ((v & 0x3FFFF) != 0x3FFFF) in += 3 + (v & 0x3FFFF) + 1;
      else if (v >> 18 == 1) in += 4;
      else return fail("invalid quantum header " + num(v), step);
    } else {
      if (left < 2) return cut();
      const uint32_t v = uint32_t{input[in]} << 8 | input[in + 1];
      if ((v & 0x3FFF) != 0x3FFF) {
        in += 2 + (v & 0x3FFF) + 1;
      } else {
        switch (v >> 14) {
          case 0: {
            if (left < 4) return cut();
            const uint32_t w = uint32_t{input[in + 2]} << 8 | input[in + 3];
            in += 4;
            // The long distance form goes on up to a byte with its top bit set. Those bytes are
            // skipped without working out the distance, and the scan halts at len.
            if (w < 0x8000) {
              while (in < len && !(input[in] & 0x80)) ++in;
              in = in < len ? in + 1 : len;
            }
            break;
          }
          case 1: in += 3; break;
          case 2: in += 2 + q; break;
          default: return fail("unexpected match type " + num(v), step);
        }
      }
    }
    // The jumps above may land past the end. This test keeps the offset at or below len, so len -
    // in cannot wrap on the next turn.
    if (in > len) return fail("a block runs " + num(in - len) + " bytes past the stream", in);
    out += q;
  }
  // The loop closes a chunk only when the next one begins, so the last is added here.
  chunks.push_back(SeekChunk{chunk_in, in, chunk_out, out});
  return chunks;
}

}  // namespace kestrune::stream
