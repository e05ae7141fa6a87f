/*
 * replay_main.cpp - runs a fuzz target over its corpus without libFuzzer, so
 * that every build (gcc, clang, the Windows DLLs under wine) replays the
 * inputs that fuzzing found and every regression stays fixed.
 *
 * Usage: <target> FILE_OR_DIR... ; directories are read one level deep, in
 * name order. Fails when no input was found, so a lost corpus cannot pass.
 * A run that names a kernel table this processor lacks says so and stops.
 */
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel_variant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

namespace {

bool RunFile(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        fprintf(stderr, "cannot read %s\n", file.string().c_str());
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    /* An empty input still needs a valid address. */
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    data.reserve(1);
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (const char *missing = zelktest::MissingKernelVariant()) {
        printf("%s%s\n", ZELK_KERNEL_VARIANT_SKIPPED, missing);
        return 0;
    }
    size_t ran = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        std::error_code ec;
        std::vector<fs::path> files;
        if (fs::is_directory(arg, ec)) {
            for (const fs::directory_entry &e : fs::directory_iterator(arg, ec))
                if (e.is_regular_file())
                    files.push_back(e.path());
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(arg);
        }
        for (const fs::path &f : files) {
            if (!RunFile(f))
                return 1;
            ++ran;
        }
    }
    printf("replayed %zu inputs\n", ran);
    return ran > 0 ? 0 : 1;
}
