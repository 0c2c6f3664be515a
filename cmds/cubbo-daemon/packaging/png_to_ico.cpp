// png_to_ico IN.png OUT.ico: wraps one PNG image into an icon file whose single entry stores the
// PNG as it is (Windows Vista and later read PNG entries). Run at build time for the Windows
// resources, so the icon group always holds the same picture as the program's resource.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void putU16(std::ostream& out, std::uint16_t v) {
    out.put(static_cast<char>(v & 0xff)).put(static_cast<char>(v >> 8));
}

void putU32(std::ostream& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.put(static_cast<char>((v >> shift) & 0xff));
}

std::uint32_t readBigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: png_to_ico IN.png OUT.ico\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<unsigned char> png((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Signature, then the IHDR chunk: length, "IHDR", width, height, bit depth, colour type.
    if (png.size() < 26 || !std::equal(kSignature, kSignature + 8, png.begin()) ||
        std::string(png.begin() + 12, png.begin() + 16) != "IHDR") {
        std::cerr << "png_to_ico: " << argv[1] << " is not a PNG file\n";
        return 1;
    }
    std::uint32_t width = readBigEndian32(&png[16]);
    std::uint32_t height = readBigEndian32(&png[20]);
    if (width == 0 || height == 0 || width > 256 || height > 256) {
        std::cerr << "png_to_ico: an icon image is at most 256 x 256 pixels\n";
        return 1;
    }

    std::string tmp = std::string(argv[2]) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        // ICONDIR: reserved, type 1 (icon), one image.
        putU16(out, 0);
        putU16(out, 1);
        putU16(out, 1);
        // ICONDIRENTRY: width and height (0 means 256), no palette, reserved, one plane,
        // 32 bits per pixel, the image's size and its offset after this 22-byte header.
        out.put(static_cast<char>(width == 256 ? 0 : width));
        out.put(static_cast<char>(height == 256 ? 0 : height));
        out.put(0).put(0);
        putU16(out, 1);
        putU16(out, 32);
        putU32(out, static_cast<std::uint32_t>(png.size()));
        putU32(out, 22);
        out.write(reinterpret_cast<const char*>(png.data()),
                  static_cast<std::streamsize>(png.size()));
        if (!out) {
            std::cerr << "png_to_ico: cannot write " << tmp << "\n";
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), argv[2]) != 0) {
        std::perror("png_to_ico: rename");
        return 1;
    }
    return 0;
}
