/*
 * kernel_variant.h - which kernel table a test run asked for. The test and
 * fuzz builds of the library run with the table that ZELK_TEST_KERNELS
 * names; a run that names one this processor lacks (or this build leaves
 * out) would only repeat the best table, so it is skipped instead.
 */
#ifndef ZELKIMPORT_KERNEL_VARIANT_H
#define ZELKIMPORT_KERNEL_VARIANT_H

namespace zelktest {

/* The table ZELK_TEST_KERNELS names when the library is not running with
 * it, or null: not set, or the table in use. */
const char *MissingKernelVariant();

/* What CTest looks for in the output of a skipped run. */
#define ZELK_KERNEL_VARIANT_SKIPPED "kernel table not available here: "

} // namespace zelktest

#endif
