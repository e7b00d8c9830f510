#include <gtest/gtest.h>

#include "host/params.h"

TEST(Params, Placeholder) { EXPECT_EQ(PARAM_COUNT, 84u); }
