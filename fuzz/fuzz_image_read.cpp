// SPDX-License-Identifier: Apache-2.0
// Any bytes as an image file, through the tool's own reader (apps/dovedadi/image_io.h):
// the first byte picks the name's extension (EXR, TIFF, PNG, DPX, JPEG), the rest is
// the file. Reading either gives a picture of the size the file holds, RGB or RGBA,
// or refuses with a reason naming the file and saying what is wrong; never a crash,
// a hang, or more memory than the budget allows.
#include "fuzz_input.h"

#include "image_io.h"
#include "memory_budget.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace cli = dovedadi::cli;

namespace {

const char* const kExtensions[] = {"exr", "tif", "png", "dpx", "jpg"};

// A plain array: it outlives the exit handler that removes the files.
char g_scratch[64];

std::string scratch() { return g_scratch; }

void removeScratch()
{
    char path[80];
    for (const char* ext : kExtensions) {
        std::snprintf(path, sizeof path, "%s.%s", g_scratch, ext);
        std::remove(path);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Well inside the fuzzer's own memory limit: a header claiming gigabytes must be
    // refused by the budget, or cost only what the file holds.
    cli::setMemoryBudget(uint64_t(256) << 20);
    std::snprintf(g_scratch, sizeof g_scratch, "/tmp/dovedadi_fuzz_read_%d", int(::getpid()));
    std::atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::string path = scratch() + "." + kExtensions[data[0] % std::size(kExtensions)];
    FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f, "cannot write %s", path.c_str());
    FUZZ_CHECK(std::fwrite(data + 1, 1, size - 1, f) == size - 1, "short write to %s", path.c_str());
    std::fclose(f);

    std::string reason;
    auto img = cli::readImage(path, &reason);
    if (!img) {
        const std::string lead = "cannot read " + path + ": ";
        FUZZ_CHECK(reason.rfind(lead, 0) == 0, "refused without naming the file: %s", reason.c_str());
        FUZZ_CHECK(reason.size() > lead.size(), "refused without saying why: %s", reason.c_str());
        // Bytes quoted from the file (an attribute's name) may be anything: the tool
        // prints every reason with them escaped, as one line.
        return 0;
    }
    FUZZ_CHECK(img->components() == 3 || img->components() == 4, "%d components", img->components());
    const OfxRectI& b = img->bounds();
    FUZZ_CHECK(img->width() > 0 && img->height() > 0, "bounds %d,%d,%d,%d", b.x1, b.y1, b.x2, b.y2);
    uint64_t bytes = 0;
    FUZZ_CHECK(cli::multiplySize(img->width(), img->height(), img->components(), sizeof(float), &bytes) &&
                   bytes <= cli::memoryBudget(),
               "a %d x %d picture past the budget", img->width(), img->height());
    // Every pixel is there to read: the last one of the top row and of the bottom row.
    volatile float last = img->row(b.y2 - 1)[size_t(img->width()) * size_t(img->components()) - 1] +
                          img->row(b.y1)[0];
    (void)last;
    return 0;
}
