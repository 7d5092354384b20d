#include <gtest/gtest.h>
#include "lighting/lighting.h"
TEST(Lighting, Placeholder) {}
