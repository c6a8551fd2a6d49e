#include "parameters/Parameters.h"

#include <gtest/gtest.h>

TEST (ParameterTable, HasSeventyThreeEntries)
{
    EXPECT_EQ (zolva::parameterSpecs.size(), 73u);
}
