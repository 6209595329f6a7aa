// The pictures of the install tree as files: an uncompressed 24-bit BMP read without a toolkit,
// for tests that check sizes, formats and pixels of what the image script draws.
#pragma once

#include <cstdint>
#include <string>

#include "qvtest.h"

namespace tooltest {

struct BmpFile {
    bool ok = false;
    int width = 0, height = 0;
    int bitsPerPixel = 0;
    int headerSize = 0;   // 40: a BITMAPINFOHEADER (BMP3)
    int compression = -1;
    std::string pixels;   // rows bottom-up, each padded to four bytes, blue-green-red

    explicit BmpFile(const std::string& path)
    {
        const std::string b = qvtest::ReadFile(path);
        if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return;
        auto u32 = [&b](size_t at) {
            return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
                   uint32_t(uint8_t(b[at + 3])) << 24;
        };
        const uint32_t offset = u32(10);
        headerSize = int(u32(14));
        width = int(int32_t(u32(18)));
        height = int(int32_t(u32(22)));
        bitsPerPixel = uint8_t(b[28]) | uint8_t(b[29]) << 8;
        compression = int(u32(30));
        if (offset > b.size()) return;
        pixels = b.substr(offset);
        ok = bitsPerPixel == 24 && width > 0 && height > 0 &&
             pixels.size() >= size_t(RowBytes()) * size_t(height);
    }
    int RowBytes() const { return (width * 3 + 3) & ~3; }
    // Red, green and blue of the pixel (x, y) counted from the top-left corner.
    void At(int x, int y, int rgb[3]) const
    {
        const size_t i = size_t(height - 1 - y) * size_t(RowBytes()) + size_t(x) * 3;
        rgb[0] = uint8_t(pixels[i + 2]);
        rgb[1] = uint8_t(pixels[i + 1]);
        rgb[2] = uint8_t(pixels[i]);
    }
    std::string Hex(int x, int y) const
    {
        int c[3];
        At(x, y, c);
        char s[8];
        std::snprintf(s, sizeof s, "%02x%02x%02x", c[0], c[1], c[2]);
        return s;
    }
};

}  // namespace tooltest
