// Subcommands and demo steps of the identity documents: the identity card's search, read and
// photo, and the social-security card, read directly and through Orvane as a host would.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "orvane.h"
#include "sim/cards/identity_card.h"
#include "sim/virtual_reader.h"
#include "tools/korvel-cli/cli.h"
#include "tools/korvel-cli/platform.h"

namespace korvel::cli {

namespace {

// Reads identity and social-security cards through the library and prints their fields in the
// terminal's encoding, or writes the identity photo to files. Command functions take the open
// handle from the context and return an exit code, 0 for success, which the demo steps turn into
// true or false. The identity functions that need the record hold it in an identity_read, because
// every query takes the record's id and must come before the record is ended. The objects at the
// end tie the functions to their command names and demo steps.
int usage_error(const char* usage)
{
    std::fprintf(stderr, "usage: korvel-cli %s\n", usage);
    return 2;
}

// Text in the terminal's encoding; hex when it does not convert.
std::string for_terminal(std::string_view text, const std::string& from)
{
    // A failed conversion does not drop the field: its bytes are shown in hex, so the user still
    // sees what the card delivered.
    if (const auto converted = convert_text(text, terminal_encoding(), from)) return *converted;
    return "hex " + hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string local_text(const char* text)
{
    return for_terminal(text, library_text_encoding());
}
std::string gbk_text(std::string_view text)
{
    return for_terminal(text, "GBK");
}

// The text of a field up to its NUL, within its width.
std::string_view field_text(const char* field, std::size_t width)
{
    // strnlen stops at the width, so a field that fills its buffer without a NUL is not read past
    // its end. The view points into the caller's buffer, which must outlive it.
    return {field, strnlen(field, width)};
}

void print_identity(intptr_t id)
{
    // The gbk flag picks the converter: sex and nation are converted from GBK, the others from the
    // library's text encoding. A new row with the wrong flag would come out garbled or as hex.
    const struct {
        const char* label;
        const char*(KORVEL_CALL* query)(intptr_t);
        bool gbk;
    } fields[] = {
        {"name", QX_i_d_query_name, false},
        {"sex", QX_i_d_query_sex, true},
        {"nation", QX_i_d_query_nation, true},
        {"birth", QX_i_d_query_birth, false},
        {"address", QX_i_d_query_address, false},
        {"id number", QX_i_d_query_id_number, false},
        {"department", QX_i_d_query_department, false},
        {"expire day", QX_i_d_query_expire_day, false},
    };
    for (const auto& f : fields) {
        const char* text = f.query(id);
        std::printf("   %-11s %s\n", f.label, (f.gbk ? gbk_text(text) : local_text(text)).c_str());
    }
    const int32_t length = QX_i_d_query_photo_len(id);
    // At most eight bytes are shown: a length of 1024 gives 8, a length of 5 gives 5.
    const std::size_t shown = length < 8 ? static_cast<std::size_t>(length) : 8;
    std::printf("   %-11s %d bytes, starting %s\n", "photo", length,
                hex(QX_i_d_query_photo(id), shown).c_str());
}

// Searches for the card and reads it; the record is ended when the object goes.
struct identity_read {
    // -1 means no record. Callers test for it after construction, and the destructor then skips
    // QX_end_i_d.
    intptr_t id = -1;
    explicit identity_read(int32_t handle)
    {
        // Comes before QX_start_i_d, so the encoding is settled before there is a record to query.
        // The note is printed only when there is something to tell.
        if (const std::string note = use_a_text_encoding_that_holds_chinese(); !note.empty())
            std::printf("(%s)\n", note.c_str());
        id = QX_start_i_d(handle);
    }
    ~identity_read()
    {
        if (id != -1) QX_end_i_d(id);
    }
    // A copy would hold the same id, and QX_end_i_d would be called twice for one record.
    identity_read(const identity_read&) = delete;
    identity_read& operator=(const identity_read&) = delete;
};

int find_id(context& ctx)
{
    return report("identity card search (0x53)", QX_find_i_d(ctx.handle));
}

int read_id(context& ctx)
{
    const identity_read card(ctx.handle);
    // The constructor cannot return a result, so the failure is passed on to report as -1.
    if (card.id == -1) return report("identity card read (0x53, 0x01)", -1);
    print_identity(card.id);
    return 0;
}

bool write_raw_photo(intptr_t id, const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const auto length = static_cast<std::size_t>(QX_i_d_query_photo_len(id));
    const bool written = std::fwrite(QX_i_d_query_photo(id), 1, length, file) == length;
    // fclose stands first, so the file is closed even after a short write. Its result counts
    // because buffered bytes may fail to reach the disk only at this point.
    return std::fclose(file) == 0 && written;
}

// Decodes the photo through the outside decoder into a bitmap file.
int write_bitmap(intptr_t id, const std::string& path)
{
    // Removes a bitmap left by an earlier run; otherwise the check below would find the old file
    // and report success.
    std::remove(path.c_str());
    const int32_t result = QX_i_d_query_photo_file(id, path.c_str());
    if (result != 0) return report("bitmap " + path, result);
    // A result of 0 is not taken as proof that a bitmap exists, so opening the file is the real
    // test.
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        std::fclose(file);
        std::printf("bitmap written to %s\n", path.c_str());
        return 0;
    }
    std::printf(
        "no bitmap: the photo decoder (libwltrs.so) is not on the library path, or it could not decode "
        "the photo\n");
    return 1;
}

int photo_id(context& ctx)
{
    if (ctx.args.empty() || ctx.args.size() > 2) return usage_error("id photo RAWFILE [BMPFILE]");
    const identity_read card(ctx.handle);
    if (card.id == -1) return report("identity card read (0x53, 0x01)", -1);
    if (!write_raw_photo(card.id, ctx.args[0])) {
        std::fprintf(stderr, "korvel-cli: cannot write %s\n", ctx.args[0].c_str());
        return 1;
    }
    std::printf("raw photo: %d bytes written to %s\n", QX_i_d_query_photo_len(card.id), ctx.args[0].c_str());
    // The raw photo stays on disk when the bitmap fails, but the exit code is then the bitmap's.
    return ctx.args.size() == 2 ? write_bitmap(card.id, ctx.args[1]) : 0;
}

int read_ssc(context& ctx)
{
    // Buffer sizes in the order of the call's eight output parameters. The same widths limit the
    // printing below, so a change here affects both.
    static constexpr std::size_t widths[8] = {33, 10, 9, 19, 31, 2, 16, 15};
    std::vector<std::vector<char>> fields;
    // The buffers start zeroed, so a field the call leaves untouched prints as empty.
    for (std::size_t w : widths) fields.emplace_back(w, '\0');
    const int32_t result =
        qx_tn_ReadCardInfo(ctx.handle, fields[0].data(), fields[1].data(), fields[2].data(), fields[3].data(),
                           fields[4].data(), fields[5].data(), fields[6].data(), fields[7].data());
    if (result != 0) return report("social-security card read (0xE7)", result);
    for (std::size_t i = 0; i < fields.size(); ++i)
        std::printf("   field %zu: %s\n", i + 1, gbk_text(field_text(fields[i].data(), widths[i])).c_str());
    return 0;
}

// The card holder's record as Orvane delivers it to a host, on the reader already open.
int read_ssc_through_orvane(context& ctx)
{
    // Zeroed for the same reason as the buffers in read_ssc: an untouched slot reads as empty
    // text.
    card_user_info info{};
    int32_t status = 0;
    const int32_t result = icc_reader_get_card_user_info(ctx.handle, "", &info, &status);
    if (result != 0) {
        char message[32];
        std::printf("\nicc_reader_get_card_user_info: %d, %s\n", result,
                    gbk_text(get_error_message(result, message)).c_str());
        return 1;
    }
    // The views point into info, which lives until the function returns. Each slot is limited by
    // its own size.
    const struct {
        const char* slot;
        std::string_view text;
    } slots[] = {
        {"slot1", field_text(info.slot1, sizeof info.slot1)},
        {"slot2", field_text(info.slot2, sizeof info.slot2)},
        {"slot3", field_text(info.slot3, sizeof info.slot3)},
        {"slot4", field_text(info.slot4, sizeof info.slot4)},
        {"slot5", field_text(info.slot5, sizeof info.slot5)},
        {"slot6", field_text(info.slot6, sizeof info.slot6)},
        {"slot7", field_text(info.slot7, sizeof info.slot7)},
    };
    for (const auto& s : slots) std::printf("   %s: %s\n", s.slot, gbk_text(s.text).c_str());
    return 0;
}

// The name holds both words with one space between them, the form in which find_subcommand in
// main.cpp compares it.
const subcommand_registration id_find_command{
    {"id find", "", "looks for an identity card in the reader (command 0x53)", find_id}};
const subcommand_registration id_read_command{
    {"id read", "", "reads the identity card and shows its texts and photo size (0x53, 0x01)", read_id}};
const subcommand_registration id_photo_command{
    {"id photo", "RAWFILE [BMPFILE]",
     "reads the identity card, writes its raw photo and, with a photo decoder, the bitmap (0x53, 0x01)",
     photo_id}};
const subcommand_registration ssc_read_command{
    {"ssc read", "", "reads the social-security card's holder information (0xE7)", read_ssc}};
const subcommand_registration ssc_orvane_command{
    {"ssc orvane", "", "reads the social-security card through Orvane's icc_reader_get_card_user_info (0xE7)",
     read_ssc_through_orvane}};

bool identity_step(context& ctx)
{
    // Only the virtual card can be prepared; a real reader uses whatever card is present. The
    // guard ends with this block, so the lock is not held while the commands below run.
    if (ctx.virtual_reader) {
        auto guard = ctx.virtual_reader->lock();
        auto& card = ctx.virtual_reader->module<sim::identity_card>();
        card.present = true;
        card.failing_reads = 1;  // the library repeats a failed read once
    }
    // The read is tried only when the search succeeded.
    return find_id(ctx) == 0 && read_id(ctx) == 0;
}

const demo_registration identity_demo{
    {400, "identity card: search and read, the first read failing (0x53, 0x01)", identity_step}};
// read_ssc returns an exit code while a demo step returns success as a bool, hence the comparison
// with 0.
const demo_registration ssc_demo{
    {410, "social-security card (0xE7)", [](context& ctx) { return read_ssc(ctx) == 0; }}};
const demo_registration orvane_demo{{420, "social-security card through Orvane, as a host reads it (0xE7)",
                                     [](context& ctx) { return read_ssc_through_orvane(ctx) == 0; }}};

}  // namespace

}  // namespace korvel::cli
