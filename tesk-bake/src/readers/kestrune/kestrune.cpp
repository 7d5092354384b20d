#include "readers/kestrune/kestrune.h"

#include <mutex>

#include "core/error.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/unfilled.h"

namespace tesk_bake::kestrune {

namespace ks = ::kestrune::stream;

namespace {

// The decoder's debug lines go to the bake's log.
void install_log_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    ks::set_log_hook(ks::LogHook{
        [] { return tesk::log::enabled(tesk::log::Level::Debug); },
        [](const char* target, const std::string& line) { tesk::log::write(tesk::log::Level::Debug, target, line); },
    });
  });
}

}  // namespace

void detail::check_filled(size_t written, size_t wanted) {
  if (written != wanted) tesk::fail("kestrune: {} bytes out of {} wanted", written, wanted);
}

std::vector<uint8_t> decompress(std::span<const uint8_t> input, size_t size) {
  // Not zeroed first: the buffer is handed back only once the decoder filled all of it.
  std::vector<uint8_t> out = tesk::unfilled_bytes(size);
  decompress_into(input, out);
  return out;
}

void decompress_into(std::span<const uint8_t> input, std::span<uint8_t> output) {
  install_log_hook();
  size_t written;
  {
    ks::Extractor ex;
    auto r = ex.read_from_slice(input, output);
    if (!r.ok()) throw tesk::Error("kestrune: " + r.error().text());
    written = r.value();
  }
  detail::check_filled(written, output.size());
}

void decompress_seekable_into(std::span<const uint8_t> input, std::span<uint8_t> output) {
  auto chunks = ks::seek_chunks(input, output.size());
  if (!chunks.ok()) throw tesk::Error("kestrune seek walk: " + chunks.error().text());
  decompress_seekable_into(input, output, chunks.value());
}

void decompress_seekable_into(std::span<const uint8_t> input, std::span<uint8_t> output,
                              std::span<const ks::SeekChunk> chunks) {
  size_t prev = 0;
  for (const auto& c : chunks) {
    if (c.output_start < prev || c.output_end > output.size() || c.output_end < c.output_start)
      tesk::fail("kestrune: seek chunk at {} is out of order", c.output_start);
    prev = c.output_end;
  }
  // The pool's ordered loop is the stop flag: once a chunk fails, chunks after it are
  // skipped, and those before it still run, so the error is the first failing chunk in
  // list order whatever the thread count.
  tesk::pool::each_ordered(chunks.size(), [&](size_t i) {
    const ks::SeekChunk& c = chunks[i];
    if (c.input_end < c.input_start || c.input_end > input.size()) tesk::fail("a seek chunk runs past the stream");
    tesk::with_context(fmt::format("kestrune seek chunk at raw byte {}", c.output_start), [&] {
      decompress_into(input.subspan(c.input_start, c.input_end - c.input_start),
                      output.subspan(c.output_start, c.output_end - c.output_start));
    });
  });
}

}  // namespace tesk_bake::kestrune
