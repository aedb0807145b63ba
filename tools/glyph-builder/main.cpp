// korvel-glyph-builder [UNIFONT_HEX [OUTPUT]]: writes the LCD glyph file chs16.fon (94 x 94
// glyphs of 16 x 16 dots in GB2312 order) from GNU Unifont's .hex file. Defaults: Debian's
// /usr/share/unifont/unifont.hex and chs16.fon in the current directory.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/common/program_info.h"
#include "tools/glyph-builder/glyph_builder.h"

namespace {

// Also printed to standard error when the arguments are wrong. The defaults named here are set
// separately in main, so change both together.
constexpr const char* usage_text =
    "usage: korvel-glyph-builder [UNIFONT_HEX [OUTPUT]]\n\n"
    "Writes the LCD glyph file chs16.fon (94 x 94 glyphs of 16 x 16 dots in GB2312 order), which the\n"
    "reader library's qx_dispinfo reads, from GNU Unifont.\n"
    "  UNIFONT_HEX  GNU Unifont's .hex file (default /usr/share/unifont/unifont.hex,\n"
    "               Debian package unifont)\n"
    "  OUTPUT       the glyph file to write (default chs16.fon)\n"
    "  --help       this text\n"
    "  --version    the kit's version\n";

// Writes beside the target, then renames, so that a reader never sees half a file.
bool write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    // The partial file lies in the target's own folder, which keeps the rename within one file
    // system.
    const std::filesystem::path partial = path.string() + ".partial";
    {
        // The inner block closes the stream before the rename; Windows does not normally rename a
        // file that is still open.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Forces the buffered bytes out, so that a failed open or a full disk shows here and the
        // old target is left as it was.
        if (!out.flush()) return false;
    }
    std::error_code error;
    // The error_code form reports failure through the return value instead of throwing.
    std::filesystem::rename(partial, path, error);
    return !error;
}

}  // namespace

int main(int argc, char** argv)
{
    // Comes before the other argument checks; otherwise a lone --help would be taken for the name
    // of the Unifont file.
    if (const auto status = korvel::program_info::answer(argc, argv, "korvel-glyph-builder", usage_text))
        return *status;
    if (argc > 3 || (argc > 1 && std::string(argv[1]) == "-h")) {
        std::fputs(usage_text, stderr);
        return 2;
    }
    const std::string source = argc > 1 ? argv[1] : "/usr/share/unifont/unifont.hex";
    const std::string target = argc > 2 ? argv[2] : korvel::glyph_file::name;
    std::ifstream in(source);
    if (!in) {
        std::fprintf(stderr, "korvel-glyph-builder: cannot read %s (install the Debian package unifont)\n",
                     source.c_str());
        return 1;
    }
    try {
        // The constructor throws when iconv lacks GB2312, which the handler below turns into a
        // message and exit status 1. This happens before write_file runs, so an existing output
        // file is untouched.
        const korvel::glyphs::gb2312_mapper mapper;
        const auto image = korvel::glyphs::build_glyph_file(in, mapper);
        if (!write_file(target, image.bytes)) {
            std::fprintf(stderr, "korvel-glyph-builder: cannot write %s\n", target.c_str());
            return 1;
        }
        // Characters without a glyph are no error; the two counts show how many positions stayed
        // blank.
        std::printf("%s: %zu bytes, %u of the %u GB2312 characters have a glyph\n", target.c_str(),
                    image.bytes.size(), image.glyphs, image.characters);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "korvel-glyph-builder: %s\n", e.what());
        return 1;
    }
    return 0;
}
