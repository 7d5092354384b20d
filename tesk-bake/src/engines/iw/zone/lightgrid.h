// The light grid of an IW world as the IW lighting code reads it: row starts, the
// run-length row data, the grid entries and their colour records, all views of the zone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "engines/iw/stream/stream.h"

namespace tesk_bake::iw::lightgrid {

// One stored column of the grid: its points are the entries from `first_entry` on, the
// lowest at grid index `z_start` along the axis that runs up a column.
struct GridColumn {
  uint32_t first_entry = 0;
  uint16_t z_start = 0;
  uint16_t count = 0;  // never 0
  bool operator==(const GridColumn&) const = default;
};

struct LightGrid {
  // Per row along `row_axis`: the row header's index in `raw_row_data` in 4-byte units;
  // 0xFFFF an empty row.
  stream::Raw<stream::U16> row_data_start;
  stream::View raw_row_data;  // row headers and run-length column data
  stream::Raw<stream::Bytes<4>> entries;
  stream::Raw<stream::Bytes<168>> colors;
  uint32_t sun_light_index = 0;  // the sun's primary light, which tells sunlit entries
  uint32_t row_axis = 0, col_axis = 0;  // 0, 1, 2 for x, y, z
  std::array<uint16_t, 3> mins{}, maxs{};  // grid coordinates of the first and last row/column
  bool has_light_regions = false;          // IW4 and T5; IW3 always false

  // The stored column through grid point `g` (x, y, z indices), found through the row
  // table and the row's run table; none for bad axes, an empty row or run, a column
  // outside its row, a run table cut short by the data's end, or an entry index or z
  // start past its range. Defined in engines/iw/lightgrid (tesk_bake_iw_lightgrid).
  std::optional<GridColumn> column(std::array<uint32_t, 3> g) const;
};

}  // namespace tesk_bake::iw::lightgrid
