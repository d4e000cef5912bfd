// SPDX-License-Identifier: Apache-2.0
#include "vodivo_lut.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

const float* vodivoLutFloats()
{
    // Decoded once, kept while the plug-in is loaded: renders and GPU uploads read it
    // at any time. The storage is the module's own, not the heap, so it goes exactly
    // when the module does: a host that unloads and reloads the bundle does not
    // leave a table behind each time, and nothing is torn down at exit under a
    // render still reading it.
    static float table[VODIVO_LUT_VALUES];
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < VODIVO_LUT_VALUES; ++i)
            table[i] = static_cast<float>(VODIVO_LUT16[i]) * VODIVO_LUT_SCALE;
    });
    return table;
}

std::string vodivoCubeFileName(int stockCode)
{
    if (stockCode < 1 || stockCode > VODIVO_LUT_STOCKS)
        return {};
    std::string name = std::to_string(stockCode) + "_" + VODIVO_LUT_STOCK_NAMES[stockCode - 1];
    for (char& c : name)
        if (c == ' ')
            c = '_';
    return name + ".cube";
}

namespace {

// Fixed notation regardless of the process locale (a host may have set a decimal comma).
void appendFixed(std::string& out, double v)
{
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    out.append(buf, res.ptr);
}

std::string cubeText(int cube)
{
    std::string text;
    text.reserve(33 * 33 * 33 * 27 + 256);
    text += "TITLE \"";
    text += VODIVO_LUT_STOCK_NAMES[cube];
    text += "\"\n# Dovedadi Lens film stock: Rec.709 display values in and out\nLUT_3D_SIZE 33\n";
    // The .cube order is red fastest, then green, then blue: the stored order.
    const unsigned short* v = VODIVO_LUT16 + static_cast<size_t>(cube) * VODIVO_LUT_CUBE_VALUES;
    for (int i = 0; i < VODIVO_LUT_CUBE_VALUES; i += 3) {
        for (int ch = 0; ch < 3; ++ch) {
            appendFixed(text, v[i + ch] / 65535.0);
            text += ch < 2 ? ' ' : '\n';
        }
    }
    return text;
}

} // namespace

std::string vodivoCubeText(int stockCode)
{
    if (stockCode < 1 || stockCode > VODIVO_LUT_STOCKS)
        return {};
    return cubeText(stockCode - 1);
}

bool vodivoWriteCubeFile(int stockCode, const std::string& path, std::string& error)
{
    if (stockCode < 1 || stockCode > VODIVO_LUT_STOCKS) {
        error = "no film stock with code " + std::to_string(stockCode);
        return false;
    }
    if (path.empty()) {
        error = "empty output path";
        return false;
    }
    const std::string text = cubeText(stockCode - 1);

    std::string tmp = path + ".tmp.XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        error = "cannot create " + tmp + ": " + std::strerror(errno);
        return false;
    }
    auto fail = [&](const char* what) {
        error = std::string(what) + " " + tmp + ": " + std::strerror(errno);
        unlink(tmp.c_str());
        return false;
    };
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            close(fd);
            return fail("cannot write");
        }
        done += static_cast<size_t>(n);
    }
    // mkstemp makes the file 0600; a .cube is an ordinary shared file.
    fchmod(fd, 0644);
    if (close(fd) != 0)
        return fail("cannot close");
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + tmp + " to " + path + ": " + std::strerror(errno);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}
