// The progress callback handed down from a bake job through the frontend's scene
// builder, assembly and the bake passes: a stage name and the fraction of that stage
// done, from 0 to 1, passed on as reported (no clamping).
//
// It is an owning std::function alias, so a step may keep it beside its work; an empty
// one means nobody listens, which `report` and `sub` handle.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tesk {

using Progress = std::function<void(std::string_view stage, float fraction)>;

inline void report(const Progress& progress, std::string_view stage, float fraction) {
  if (progress) progress(stage, fraction);
}

// A callback for a share of one stage: fraction f is reported as lo + f * (hi - lo).
inline Progress sub(Progress progress, float lo, float hi) {
  if (!progress) return {};
  return [p = std::move(progress), lo, hi](std::string_view stage, float f) { p(stage, lo + f * (hi - lo)); };
}

// A callback that reports every fraction under one fixed stage name.
inline Progress staged(Progress progress, std::string stage) {
  if (!progress) return {};
  return [p = std::move(progress), s = std::move(stage)](std::string_view, float f) { p(s, f); };
}

}  // namespace tesk
