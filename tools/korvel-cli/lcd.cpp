// Subcommands and demo step of the LCD: text in the terminal's encoding converted to GB2312 and
// drawn with the glyph file, clearing and the light. On the virtual reader the screen is saved as
// korvel-lcd.png in the current directory after each of them.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "sim/cards/lcd.h"
#include "sim/virtual_reader.h"
#include "tools/korvel-cli/cli.h"
#include "tools/korvel-cli/platform.h"

namespace korvel::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* glyph_file_name = "chs16.fon";
constexpr const char* picture_name = "korvel-lcd.png";
constexpr unsigned max_characters = 127;

int usage_error(const char* usage)
{
    std::fprintf(stderr, "usage: korvel-cli %s\n", usage);
    return 2;
}

// Text for the reader: GB2312 bytes and the number of characters the library counts in them.
struct gb2312_text {
    std::string bytes;
    unsigned characters = 0;
};

// Converts text to GB2312; empty when a character has no GB2312 form. Control characters are
// refused too: the library would take such a byte as the first of a two-byte character.
std::optional<gb2312_text> to_gb2312(const std::string& text, const std::string& from)
{
    const auto converted = convert_text(text, "GB2312", from);
    if (!converted) return std::nullopt;
    gb2312_text result;
    result.bytes = *converted;
    for (std::size_t i = 0; i < result.bytes.size(); ++result.characters) {
        const auto c = static_cast<unsigned char>(result.bytes[i]);
        if (c < 0x20 || c == 0x7F) return std::nullopt;
        i += c < 0x80 ? 1 : 2;
    }
    return result;
}

// qx_dispinfo reads the glyph file from the current directory. When that has none, the commands
// run in the folder that holds one, and go back afterwards: beside korvel-cli itself (where the
// build puts it) or in ../share/korvel from there (where the installation puts it).
class glyph_file_directory {
public:
    glyph_file_directory() : previous_(fs::current_path())
    {
        std::error_code error;
        if (fs::exists(glyph_file_name, error)) {
            found_ = fs::absolute(glyph_file_name);
            return;
        }
        const fs::path own = program_folder();
        if (own.empty()) return;
        for (const fs::path& folder : {own, own.parent_path() / "share" / "korvel"}) {
            if (!fs::exists(folder / glyph_file_name, error)) continue;
            fs::current_path(folder, error);
            if (error) return;
            moved_ = true;
            found_ = folder / glyph_file_name;
            return;
        }
    }
    ~glyph_file_directory()
    {
        std::error_code error;
        if (moved_) fs::current_path(previous_, error);
    }
    glyph_file_directory(const glyph_file_directory&) = delete;
    glyph_file_directory& operator=(const glyph_file_directory&) = delete;

    const std::optional<fs::path>& found() const { return found_; }

private:
    fs::path previous_;
    std::optional<fs::path> found_;
    bool moved_ = false;
};

int32_t show_text(int32_t handle, uint8_t row, uint8_t position, const gb2312_text& text)
{
    const glyph_file_directory glyphs;
    if (glyphs.found())
        std::printf("glyph file: %s\n", glyphs.found()->string().c_str());
    else
        std::printf(
            "no %s in the current directory, beside korvel-cli or in its ../share/korvel (see "
            "korvel-glyph-builder)\n",
            glyph_file_name);
    return qx_dispinfo(handle, row, position, static_cast<uint8_t>(text.characters), text.bytes.c_str());
}

// On the virtual reader: saves its screen in the current directory and says where.
bool save_picture(const context& ctx)
{
    if (!ctx.virtual_reader) return true;
    const fs::path path = fs::absolute(picture_name);
    std::string problem;
    {
        auto guard = ctx.virtual_reader->lock();
        problem = ctx.virtual_reader->module<sim::lcd>().write_png(path.string());
    }
    if (!problem.empty()) {
        std::printf("LCD picture not saved: %s\n", problem.c_str());
        return false;
    }
    std::printf("LCD picture saved: %s\n", path.string().c_str());
    return true;
}

// The command's result, then the picture of the virtual screen.
int finish(const context& ctx, const std::string& what, int32_t result)
{
    const int code = report(what, result);
    return save_picture(ctx) ? code : 1;
}

int lcd_text(context& ctx)
{
    static const char* usage =
        "lcd text ROW POSITION TEXT...   (ROW, POSITION 0..255; at most 127 characters)";
    if (ctx.args.size() < 3) return usage_error(usage);
    const auto row = parse_number(ctx.args[0], 0, 255), position = parse_number(ctx.args[1], 0, 255);
    if (!row || !position) return usage_error(usage);
    std::string words = ctx.args[2];
    for (std::size_t i = 3; i < ctx.args.size(); ++i) words += " " + ctx.args[i];
    const std::string encoding = terminal_encoding();
    const auto text = to_gb2312(words, encoding);
    if (!text) {
        std::fprintf(
            stderr,
            "korvel-cli: the text (%s) has a character without a GB2312 form, or a control character\n",
            encoding.c_str());
        return 2;
    }
    if (text->characters > max_characters) return usage_error(usage);
    return finish(ctx, "show " + std::to_string(text->characters) + " characters",
                  show_text(ctx.handle, static_cast<uint8_t>(*row), static_cast<uint8_t>(*position), *text));
}

int lcd_clear(context& ctx)
{
    const auto value = ctx.args.empty() ? std::optional<long long>{0} : parse_number(ctx.args[0], 0, 255);
    if (ctx.args.size() > 1 || !value) return usage_error("lcd clear [VALUE 0..255, default 0]");
    return finish(ctx, "clear the screen", qx_lcdclrscrn(ctx.handle, static_cast<uint8_t>(*value)));
}

int lcd_light(context& ctx)
{
    if (ctx.args.size() != 1 || (ctx.args[0] != "on" && ctx.args[0] != "off"))
        return usage_error("lcd light on|off");
    const bool on = ctx.args[0] == "on";
    return finish(ctx, std::string("switch the light ") + (on ? "on" : "off"),
                  qx_ctlbacklight(ctx.handle, on ? 1 : 0));
}

const subcommand_registration text_command{
    {"lcd text", "ROW POSITION TEXT",
     "shows text (the terminal's encoding, sent as GB2312 glyphs from chs16.fon; 0x17)", lcd_text}};
const subcommand_registration clear_command{{"lcd clear", "[VALUE]", "clears the LCD (0x14)", lcd_clear}};
const subcommand_registration light_command{
    {"lcd light", "on|off", "switches the LCD's light (0x13)", lcd_light}};

// A greeting for the pharmacy's customers: "welcome" and "good health to you", and the reader's
// name in its own characters.
bool greeting_step(context& ctx)
{
    int failures = report("initialise the LCD", qx_lcdinit(ctx.handle));
    failures += report("light on", qx_ctlbacklight(ctx.handle, 1));
    failures += report("clear the screen", qx_lcdclrscrn(ctx.handle, 0));
    for (const auto& [line, words] : {std::pair{0, "欢迎光临"}, std::pair{1, "祝您健康"}}) {
        const auto text = to_gb2312(words, "UTF-8");
        if (!text) return false;
        std::printf("line %d: %s = GB2312 %s\n", line, words,
                    hex(reinterpret_cast<const uint8_t*>(text->bytes.data()), text->bytes.size()).c_str());
        failures +=
            report("show it at position 4", show_text(ctx.handle, static_cast<uint8_t>(line), 4, *text));
    }
    failures += report("show \"Korvel reader\" in the reader's own characters",
                       qx_dispsingleinfo(ctx.handle, 3, 1, "Korvel reader"));
    return save_picture(ctx) && failures == 0;
}

const demo_registration greeting_demo{{330, "LCD: a greeting in Chinese (0x12 to 0x17)", greeting_step}};

}  // namespace

}  // namespace korvel::cli
