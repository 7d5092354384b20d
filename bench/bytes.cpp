// Ten million 32-byte records read field by field through the byte cursor, against the
// same reads as unchecked memcpy loads from a pointer. "fields" reads every field
// through the cursor; "take_records" takes each record as a view (one bounds test) and
// loads its fields from the view. "ratio" is baseline time / our time (goal at least
// 0.8); "base_MBps" is the baseline's own rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "bench_util.h"
#include "readers/bytes/bytes.h"

namespace {

constexpr size_t RECORDS = 10'000'000;
constexpr size_t RECORD = 32;

const std::vector<uint8_t>& buffer() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v(RECORDS * RECORD);
    std::mt19937_64 rng(9);
    for (size_t i = 0; i + 8 <= v.size(); i += 8) {
      uint64_t r = rng();
      std::memcpy(&v[i], &r, 8);
    }
    return v;
  }();
  return data;
}

// One record: u32 id, u16 flags, i16 delta, three u32 (float bits), u64 key, u32 tail.
uint64_t read_bytes(std::span<const uint8_t> d) {
  tesk_bake::bytes::Bytes r{d, 0};
  uint64_t sum = 0;
  for (size_t i = 0; i < RECORDS; ++i) {
    sum += r.u32();
    sum += r.u16();
    sum += static_cast<uint64_t>(r.i16());
    sum += r.u32();
    sum += r.u32();
    sum += r.u32();
    sum ^= r.u64();
    sum += r.u32();
  }
  return sum;
}

template <typename T>
T at(const uint8_t* p, size_t off) {
  T v;
  std::memcpy(&v, p + off, sizeof v);
  return v;
}

// The same records taken whole (one bounds test each), fields loaded from the view.
uint64_t read_taken(std::span<const uint8_t> d) {
  tesk_bake::bytes::Bytes r{d, 0};
  uint64_t sum = 0;
  for (size_t i = 0; i < RECORDS; ++i) {
    const uint8_t* p = r.take(RECORD).data();
    sum += at<uint32_t>(p, 0);
    sum += at<uint16_t>(p, 4);
    sum += static_cast<uint64_t>(at<int16_t>(p, 6));
    sum += at<uint32_t>(p, 8);
    sum += at<uint32_t>(p, 12);
    sum += at<uint32_t>(p, 16);
    sum ^= at<uint64_t>(p, 20);
    sum += at<uint32_t>(p, 28);
  }
  return sum;
}

template <typename T>
T load(const uint8_t*& p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  p += sizeof v;
  return v;
}

uint64_t read_memcpy(std::span<const uint8_t> d) {
  const uint8_t* p = d.data();
  uint64_t sum = 0;
  for (size_t i = 0; i < RECORDS; ++i) {
    sum += load<uint32_t>(p);
    sum += load<uint16_t>(p);
    sum += static_cast<uint64_t>(load<int16_t>(p));
    sum += load<uint32_t>(p);
    sum += load<uint32_t>(p);
    sum += load<uint32_t>(p);
    sum ^= load<uint64_t>(p);
    sum += load<uint32_t>(p);
  }
  return sum;
}

using bench_util::seconds_since;

template <uint64_t (*Ours)(std::span<const uint8_t>)>
void BM_bytes_records(benchmark::State& st) {
  const auto& d = buffer();
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    uint64_t a = Ours(d);
    double s = seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    uint64_t b = read_memcpy(d);
    base += seconds_since(t1);
    if (a != b) std::abort();
    benchmark::DoNotOptimize(a);
    ours += s;
    st.SetIterationTime(s);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * d.size()));
  st.counters["ratio"] = base / ours;
  st.counters["base_MBps"] = static_cast<double>(st.iterations() * d.size()) / base / 1e6;
}

}  // namespace

BENCHMARK_TEMPLATE(BM_bytes_records, read_bytes)->Name("BM_bytes_fields")->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_TEMPLATE(BM_bytes_records, read_taken)->Name("BM_bytes_take_records")->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_MAIN();
