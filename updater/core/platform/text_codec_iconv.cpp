/*
 * Converts between GBK and UTF-8 through iconv, carrying on past bad input with a replacement
 * mark. Both public functions run the same loop and differ only in the direction, the mark and how
 * much of a bad sequence is skipped. A conversion iconv does not offer throws.
 */
#include "text_codec.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>

namespace updater {
namespace {

struct IconvCloser {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};
using Iconv = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

Iconv openIconv(const char* to, const char* from)
{
    iconv_t cd = iconv_open(to, from);
    // iconv_open reports failure as -1, not null, so the test must come before the unique_ptr
    // takes ownership; otherwise the closer would run on an invalid handle.
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv cannot convert between GBK and UTF-8");
    return Iconv(cd);
}

// Converts input; an input sequence iconv rejects is skipped (one byte for GBK input,
// one UTF-8 character for UTF-8 input) and `replacement` is written in its place.
std::string convert(std::string_view input, const char* to, const char* from, std::string_view replacement,
                    bool utf8Input)
{
    Iconv cd = openIconv(to, from);
    std::string out;
    out.reserve(input.size() * 3 / 2 + 4);
    std::array<char, 4096> buffer{};
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    while (inLeft > 0) {
        char* outPtr = buffer.data();
        size_t outLeft = buffer.size();
        size_t rc = iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer.data(), buffer.size() - outLeft);
        // E2BIG only means the output buffer is full. Its contents are already appended and `in`
        // stands at the first unread byte, so the loop simply resumes.
        if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // EILSEQ or EINVAL: skip the offending sequence.
        size_t skip = 1;
        if (utf8Input) {
            auto lead = static_cast<unsigned char>(*in);
            // For E4 B8 41 the lead byte promises three bytes, but 41 is no continuation byte: two
            // are skipped and the letter A is still converted.
            size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            while (skip < length && skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80)
                ++skip;
        }
        in += skip;
        inLeft -= skip;
        out.append(replacement);
        iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

}  // namespace

std::string gbkToUtf8(std::string_view gbk)
{
    return convert(gbk, "UTF-8", "GBK", "\xEF\xBF\xBD", false);
}

std::string utf8ToGbk(std::string_view utf8)
{
    return convert(utf8, "GBK", "UTF-8", "?", true);
}

}  // namespace updater
