/*
 * kernel_variant.cpp - see kernel_variant.h. Linked with one of the
 * library's test archives, which hold the table.
 */
#include "kernel_variant.h"

#include <stdlib.h>
#include <string.h>

#include "kernels.h"

namespace zelktest {

const char *MissingKernelVariant()
{
    const char *wanted = getenv("ZELK_TEST_KERNELS");
    if (wanted == nullptr || wanted[0] == 0)
        return nullptr;
    return strcmp(ChosenKernels().name, wanted) == 0 ? nullptr : wanted;
}

} // namespace zelktest
