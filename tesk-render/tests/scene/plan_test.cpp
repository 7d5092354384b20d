#include "scene/plan.h"
#include <gtest/gtest.h>
TEST(RenderPlan, Builds) {}
