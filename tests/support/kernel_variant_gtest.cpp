/*
 * kernel_variant_gtest.cpp - skips every test of a run that asked for a
 * kernel table the library is not running with (kernel_variant.h).
 */
#include <gtest/gtest.h>

#include "kernel_variant.h"

namespace {

class KernelVariant : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (const char *missing = zelktest::MissingKernelVariant())
            GTEST_SKIP() << ZELK_KERNEL_VARIANT_SKIPPED << missing;
    }
};

const ::testing::Environment *const kRegistered =
    ::testing::AddGlobalTestEnvironment(new KernelVariant);

} // namespace
