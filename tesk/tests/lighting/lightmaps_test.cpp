#include <gtest/gtest.h>
#include "lighting/lighting.h"
TEST(Lightmaps, Placeholder) {}
