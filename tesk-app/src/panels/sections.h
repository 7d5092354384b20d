// The table of a level's sections, shown by the queue's map details and the Level tab.
#pragma once

#include <vector>

#include "jobs/job/event.h"

namespace tesk_app::ui::queue {

// Draws the section table for `rows` into the current window.
void sections(const std::vector<tesk_bake::job::SectionRow>& rows);

}  // namespace tesk_app::ui::queue
