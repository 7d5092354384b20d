// The line of every element of a level: each kind from 0 to one past its table's
// end, each beginning with its reference, valid UTF-8 and without trailing space.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/text.h"
#include "dump/dump.h"

namespace tesk_diag::testing {

// The length that bounds valid indices for a kind: 0 to length - 1 name elements. With no default
// case, compilers that check switches over enums can point out a kind added without a table here.
inline size_t table_length(const view::LevelView& lv, RefKind k) {
  switch (k) {
    case RefKind::Collider: return lv.colliders.size();
    case RefKind::Surface: return lv.batches.size();
    case RefKind::Material: return lv.materials.size();
    case RefKind::Texture: return lv.textures.size();
    case RefKind::Breakable: return lv.breakables.size();
    case RefKind::Door: return lv.doors.size();
    case RefKind::Trigger: return lv.triggers.size();
    case RefKind::Teleport: return lv.teleport_dests.size();
    case RefKind::Spawn: return lv.spawns.size();
    case RefKind::Entity: return lv.entities.size();
    case RefKind::Light: return lv.lights.size();
    case RefKind::Section: return lv.sections.size();
    // A level may have no prop set at all; it then counts as an empty table.
    case RefKind::Prop: return lv.props ? lv.props->props.size() : 0;
  }
  return 0;
}

// Checks every line; returns how many were made.
inline size_t expect_every_line(const dump::W& w, const std::string& what) {
  size_t made = 0;
  for (size_t k = 0; k < REF_KINDS; ++k) {
    const size_t n = table_length(w.level, RefKind(k));
    for (size_t i = 0; i <= n; ++i) {
      const Ref ref = Ref::of(RefKind(k), uint32_t(i));
      std::string line;
      try {
        line = w.item_line(ref);
      } catch (const std::exception& e) {
        ADD_FAILURE() << what << " " << ref.text() << ": " << e.what();
        continue;
      }
      ++made;
      // The two spaces belong to the check: without them a line for C10 would pass as one for C1.
      const std::string head = ref.text() + "  ";
      // substr stops at the end of a short line, so an empty line fails the comparison and does
      // not throw.
      EXPECT_EQ(line.substr(0, head.size()), head) << what;
      EXPECT_TRUE(tesk::text::valid_utf8(line)) << what << " " << ref.text();
      // back() is undefined on an empty string, hence the test for empty first.
      EXPECT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << what << " " << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << what << " " << ref.text();
      // Only the index past the end is held to this text; nothing here checks that a real
      // element's line lacks it.
      if (i == n) {
        EXPECT_NE(line.find("  (no such "), std::string::npos) << what << " " << line;
      }
    }
  }
  return made;
}

}  // namespace tesk_diag::testing
