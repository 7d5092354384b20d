// Builds IW light grids in memory: the row table, row headers with their run tables,
// entries and colour sets, and a `LightGrid` viewing them (valid while the writer lives
// and is not changed).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engines/iw/zone/lightgrid.h"

namespace tesk_test::iw {

struct GridWriter {
  std::vector<uint8_t> table, rows, entries, sets;
  uint32_t sun = 0, row_axis = 0, col_axis = 1;
  std::array<uint16_t, 3> mins{}, maxs{};

  template <typename T>
  static void put(std::vector<uint8_t>& out, T v) {
    uint8_t b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    out.insert(out.end(), b, b + sizeof v);
  }

  // `n` rows, all empty.
  void set_rows(size_t n) { table.assign(2 * n, 0xFF); }
  void set_row(size_t r, uint16_t v) { std::memcpy(table.data() + 2 * r, &v, 2); }

  // A row header at the next 4-byte place of the row data, followed by `runs` (written as
  // given: end them with a 0 byte); returns its place in 4-byte units.
  uint16_t header(uint16_t first_col, uint16_t count, uint16_t z_start, uint32_t first_entry,
                  const std::vector<uint8_t>& runs) {
    while (rows.size() % 4) rows.push_back(0);
    uint16_t v = uint16_t(rows.size() / 4);
    put<uint16_t>(rows, first_col);
    put<uint16_t>(rows, count);
    put<uint16_t>(rows, z_start);
    put<uint16_t>(rows, 0);
    put<uint32_t>(rows, first_entry);
    rows.insert(rows.end(), runs.begin(), runs.end());
    return v;
  }
  // `header` for row `r` of the table.
  void row(size_t r, uint16_t first_col, uint16_t count, uint16_t z_start, uint32_t first_entry,
           const std::vector<uint8_t>& runs) {
    set_row(r, header(first_col, count, z_start, first_entry, runs));
  }

  uint32_t entry(uint16_t set, uint8_t primary_light) {
    uint32_t i = uint32_t(entries.size() / 4);
    put<uint16_t>(entries, set);
    entries.push_back(primary_light);
    entries.push_back(0);
    return i;
  }
  // A colour set of 56 three-byte colours.
  uint16_t set(const std::array<std::array<uint8_t, 3>, 56>& colours) {
    uint16_t i = uint16_t(sets.size() / 168);
    for (const auto& c : colours) sets.insert(sets.end(), c.begin(), c.end());
    return i;
  }
  // A colour set whose 56 colours are all `c`.
  uint16_t flat(std::array<uint8_t, 3> c) {
    std::array<std::array<uint8_t, 3>, 56> all;
    all.fill(c);
    return set(all);
  }

  tesk_bake::iw::lightgrid::LightGrid grid() const {
    tesk_bake::iw::lightgrid::LightGrid g;
    g.row_data_start.bytes = table;
    g.raw_row_data = rows;
    g.entries.bytes = entries;
    g.colors.bytes = sets;
    g.sun_light_index = sun;
    g.row_axis = row_axis;
    g.col_axis = col_axis;
    g.mins = mins;
    g.maxs = maxs;
    return g;
  }
};

}  // namespace tesk_test::iw
