/*
 * Builds a complete PNG in memory from a pixel callback and then writes it to disk in one go. The
 * callback's answers are packed into one-bit rows, wrapped in a zlib stream without compression,
 * and framed as chunks with their checksums. Byte order differs between the layers: PNG fields and
 * the Adler-32 go high byte first, the deflate block lengths low byte first.
 */
#include "png_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

namespace korvel::sim {

namespace {

uint32_t crc32(const uint8_t* data, std::size_t n, uint32_t crc = 0)
{
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied only when the bit shifted out is 1.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

uint32_t adler32(const std::vector<uint8_t>& data)
{
    uint32_t a = 1, b = 0;
    for (uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

void put_be32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put_chunk(std::vector<uint8_t>& out, std::string_view type, const std::vector<uint8_t>& body)
{
    put_be32(out, static_cast<uint32_t>(body.size()));
    // The length field counts the body alone, but the CRC covers type and body, so its start is
    // marked after the length.
    const std::size_t start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), body.begin(), body.end());
    put_be32(out, crc32(out.data() + start, out.size() - start));
}

// A zlib stream of stored deflate blocks.
std::vector<uint8_t> stored_zlib(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out = {0x78, 0x01};
    std::size_t at = 0;
    // A do loop, so that empty data still gets the one final block a deflate stream needs.
    do {
        // A stored block has a 16-bit length, which limits it to 65535 bytes; 70000 bytes become
        // blocks of 65535 and 4465.
        const std::size_t n = std::min<std::size_t>(65535, data.size() - at);
        const bool last = at + n == data.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(n >> 8));
        // The length is followed by its complement: 300 is written as 2C 01 D3 FE.
        out.push_back(static_cast<uint8_t>(~n));
        out.push_back(static_cast<uint8_t>(~n >> 8));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < data.size());
    put_be32(out, adler32(data));
    return out;
}

}  // namespace

std::string write_two_colour_png(const std::string& path, int width, int height,
                                 const std::array<rgb, 2>& colours,
                                 const std::function<bool(int x, int y)>& ink)
{
    if (width < 1 || height < 1) return "the picture is empty";
    // Each row: filter type 0, then the pixels eight to a byte, leftmost in the high bit.
    const std::size_t row_bytes = (static_cast<std::size_t>(width) + 7) / 8;
    std::vector<uint8_t> rows;
    rows.reserve((row_bytes + 1) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        rows.push_back(0);
        const std::size_t start = rows.size();
        rows.resize(start + row_bytes, 0);
        for (int x = 0; x < width; ++x)
            if (ink(x, y))
                rows[start + static_cast<std::size_t>(x) / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }

    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put_be32(header, static_cast<uint32_t>(width));
    put_be32(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {1, 3, 0, 0, 0});  // 1 bit, palette, deflate, no filter, no interlace
    put_chunk(file, "IHDR", header);
    put_chunk(file, "PLTE",
              {colours[0].r, colours[0].g, colours[0].b, colours[1].r, colours[1].g, colours[1].b});
    put_chunk(file, "IDAT", stored_zlib(rows));
    put_chunk(file, "IEND", {});

    // Binary mode keeps the platform from translating newline bytes, which would corrupt the
    // signature and the data.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return "cannot write " + path + ": " + std::strerror(errno);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // Closing flushes the buffer, so the check after it also catches errors that appear only then,
    // such as a full disk.
    out.close();
    if (!out) return "cannot write " + path;
    return {};
}

}  // namespace korvel::sim
