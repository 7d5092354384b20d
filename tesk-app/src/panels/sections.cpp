#include "panels/sections.h"

namespace tesk_app::ui::queue {

// The table itself comes with the inspection panels.
void sections(const std::vector<tesk_bake::job::SectionRow>&) {}

}  // namespace tesk_app::ui::queue
