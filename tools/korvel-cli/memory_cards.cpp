// Subcommands and demo steps of the contact memory cards: SLE4442, SLE4428 and AT24Cxx. Each
// subcommand first tells the library the card type (qx_inittype, which powers the card up), as
// the library forgets it when the program ends.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sim/cards/at24.h"
#include "sim/cards/sle4428.h"
#include "sim/cards/sle4442.h"
#include "tools/korvel-cli/cli.h"

namespace korvel::cli {

namespace {

// AT24C01 to AT24C16 share one value because they go through the same library calls, while AT24C64
// has calls of its own. The switches over this type have no default branch, so a compiler that
// warns about unhandled enumerators points at them when a value is added.
enum class family { sle4442, sle4428, at24, at24c64 };

struct card_kind {
    const char* name;
    const char* title;
    uint8_t type;  // for qx_inittype
    family chip;
};

// The order of the rows matters: row 0 is the default card, the demo steps pick rows 0, 1 and 7 by
// index, and mem_type takes the first row whose type matches. The AT24 rows all carry type 64, so
// only chip tells the AT24C64 from the smaller ones.
const card_kind card_kinds[] = {
    {"sle4442", "SLE4442", 16, family::sle4442}, {"sle4428", "SLE4428", 4, family::sle4428},
    {"at24c01", "AT24C01", 64, family::at24},    {"at24c02", "AT24C02", 64, family::at24},
    {"at24c04", "AT24C04", 64, family::at24},    {"at24c08", "AT24C08", 64, family::at24},
    {"at24c16", "AT24C16", 64, family::at24},    {"at24c64", "AT24C64", 64, family::at24c64},
};

const std::string card_option_usage = "[--card sle4442|sle4428|at24c01..at24c16|at24c64]";

// The arguments of a mem subcommand: the positional ones and the options.
struct mem_args {
    // Points into the static card_kinds, so copies of mem_args stay valid; a successful
    // parse_mem_args never leaves it null.
    const card_kind* card = &card_kinds[0];
    std::optional<std::vector<uint8_t>> psc;
    bool protection = false;
    std::vector<std::string> positional;
};

// Sorts the arguments without judging the positional ones, whose number the subcommands check. An
// unknown option, or --card or --psc as the last word, lands among them: "mem read 0 16 --card"
// yields three, and mem_read answers with its usage. When an option is repeated, the last one
// counts.
std::optional<mem_args> parse_mem_args(const std::vector<std::string>& args)
{
    mem_args m;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--card" && has_value) {
            const std::string& name = args[++i];
            m.card = nullptr;
            for (const auto& k : card_kinds)
                if (name == k.name) m.card = &k;
            if (!m.card) return std::nullopt;
        } else if (a == "--psc" && has_value) {
            m.psc = parse_hex(args[++i]);
            if (!m.psc) return std::nullopt;
        } else if (a == "--protection") {
            m.protection = true;
        } else {
            m.positional.push_back(a);
        }
    }
    return m;
}

int usage_error(const std::string& usage)
{
    std::fprintf(stderr, "usage: korvel-cli %s\n", usage.c_str());
    return 2;
}

bool has_psc(const card_kind& card)
{
    return card.chip == family::sle4442 || card.chip == family::sle4428;
}
// Meaningful only after has_psc, since every chip but the SLE4442 gives 2, an AT24 card too.
std::size_t psc_size(const card_kind& card)
{
    return card.chip == family::sle4442 ? 3 : 2;
}

// Prints bytes sixteen to a line, each line led by the address of its first byte.
void dump(long address, const std::vector<uint8_t>& bytes)
{
    for (std::size_t i = 0; i < bytes.size(); i += 16) {
        const std::size_t n = std::min<std::size_t>(16, bytes.size() - i);
        std::string line;
        for (std::size_t j = i; j < i + n; ++j) line += " " + hex(&bytes[j], 1);
        std::printf("  %04lX:%s\n", address + static_cast<long>(i), line.c_str());
    }
}

int32_t check_card(int32_t handle, const card_kind& card)
{
    switch (card.chip) {
        case family::sle4442:
            return qx_check_4442(handle);
        case family::sle4428:
            return qx_check_4428(handle);
        case family::at24:
            return qx_check_24c16(handle);
        case family::at24c64:
            return qx_check_24c64(handle);
    }
    return -1;
}

int32_t power_up(int32_t handle, const card_kind& card)
{
    qx_inittype(handle, card.type);
    return check_card(handle, card);
}

// The library gets a bare pointer without a length, so psc must already hold psc_size(card) bytes.
// The card must have a PSC as well: an AT24 card would end up in the SLE4428 call.
int32_t present_psc(int32_t handle, const card_kind& card, const std::vector<uint8_t>& psc)
{
    return card.chip == family::sle4442 ? qx_checkpass_sle4442(handle, psc.data())
                                        : qx_checkpass_sle4428(handle, psc.data());
}

// Powers the card up and presents the PSC when one is given; false (after saying why) otherwise.
bool prepare(int32_t handle, const mem_args& m)
{
    const std::string what = std::string("power up the ") + m.card->title + " card and check it";
    if (report(what, power_up(handle, *m.card)) != 0) return false;
    if (!m.psc) return true;
    // Tested before the PSC goes to the card, since a wrong one costs a try. Two bytes for an
    // SLE4442 stop here with "takes 3-byte PSCs".
    if (!has_psc(*m.card) || m.psc->size() != psc_size(*m.card)) {
        std::fprintf(
            stderr, "korvel-cli: %s takes %s\n", m.card->title,
            has_psc(*m.card) ? (std::to_string(psc_size(*m.card)) + "-byte PSCs").c_str() : "no PSC");
        return false;
    }
    return report("present the PSC", present_psc(handle, *m.card, *m.psc)) == 0;
}

// The card must be powered up and the ranges checked by the caller, as the casts cut silently: a
// length of 256 fits the uint16_t of the plain SLE4442 read but would become 0 in the uint8_t of
// its protection read. For AT24 cards the protection flag has no effect.
int32_t read_memory(int32_t handle, const card_kind& card, long address, long length, bool protection,
                    std::vector<uint8_t>& out)
{
    const auto a = static_cast<int16_t>(address), n = static_cast<int16_t>(length);
    const auto byte_address = static_cast<uint8_t>(address);
    // Sized before the call because the library fills it through a bare pointer. An SLE4428 read
    // with protection returns two runs, so 6 bytes need 12: the data first, then one flag for each
    // byte.
    out.assign(static_cast<std::size_t>(protection && card.chip == family::sle4428 ? 2 * length : length), 0);
    switch (card.chip) {
        case family::sle4442:
            return protection
                       ? qx_readprotection(handle, byte_address, static_cast<uint8_t>(length), out.data())
                       : qx_read_4442(handle, byte_address, static_cast<uint16_t>(length), out.data());
        case family::sle4428:
            return protection ? qx_readwithprotection(handle, a, n, out.data())
                              : qx_read_4428(handle, a, n, out.data());
        case family::at24:
            return qx_read24(handle, a, n, out.data());
        case family::at24c64:
            return qx_read64(handle, a, n, out.data());
    }
    return -1;
}

int mem_read(context& ctx)
{
    static const std::string usage = "mem read ADDR LEN " + card_option_usage + " [--protection]";
    const auto m = parse_mem_args(ctx.args);
    if (!m || m->positional.size() != 2) return usage_error(usage);
    const auto address = parse_number(m->positional[0], INT16_MIN, INT16_MAX);
    const auto length = parse_number(m->positional[1], 1, INT16_MAX);
    const bool sle4442 = m->card->chip == family::sle4442;
    if (!address || !length || (sle4442 && (*address < 0 || *address > 255 || *length > 256)))
        return usage_error(usage);
    if (m->protection && !has_psc(*m->card)) {
        std::fprintf(stderr, "korvel-cli: AT24Cxx cards have no protection bits\n");
        return 2;
    }
    // Address 30 with length 2 ends at 32 and passes; length 3 gives 33 and is refused. This also
    // keeps the length within the uint8_t that read_memory casts it to.
    if (m->protection && sle4442 && *address + *length > 32) {
        std::fprintf(stderr, "korvel-cli: SLE4442 protection covers bytes 0 to 31 only\n");
        return 2;
    }
    if (!prepare(ctx.handle, *m)) return 1;
    std::vector<uint8_t> out;
    const int32_t result = read_memory(ctx.handle, *m->card, *address, *length, m->protection, out);
    if (result == 0 && m->card->chip == family::sle4428 && m->protection) {
        const auto half = out.begin() + *length;
        std::printf("data:\n");
        dump(*address, {out.begin(), half});
        std::printf("protection (01 writable, 00 locked):\n");
        dump(*address, {half, out.end()});
    } else if (result == 0) {
        if (m->protection) std::printf("protection (01 writable, 00 locked):\n");
        dump(*address, out);
    }
    return report("read " + std::to_string(*length) + " bytes at " + std::to_string(*address), result);
}

// The caller must have bounded the size, as address_and_data does: it is narrowed to int16_t,
// where 32768 would become -32768.
int32_t write_memory(int32_t handle, const card_kind& card, long address, const std::vector<uint8_t>& data)
{
    const auto a = static_cast<int16_t>(address);
    const auto n = static_cast<int16_t>(data.size());
    switch (card.chip) {
        case family::sle4442:
            return qx_write_4442(handle, static_cast<uint8_t>(address), static_cast<uint16_t>(data.size()),
                                 data.data());
        case family::sle4428:
            return qx_write_4428(handle, a, n, data.data());
        case family::at24:
            return qx_write24(handle, a, n, data.data());
        case family::at24c64:
            return qx_write64(handle, a, n, data.data());
    }
    return -1;
}

// ADDR HEX as the write and protect subcommands take them; empty after a usage message.
std::optional<std::pair<long, std::vector<uint8_t>>> address_and_data(const mem_args& m,
                                                                      const std::string& usage)
{
    if (m.positional.size() != 2) return std::nullopt;
    const auto address = parse_number(m.positional[0], INT16_MIN, INT16_MAX);
    const auto data = parse_hex(m.positional[1]);
    const bool sle4442 = m.card->chip == family::sle4442;
    // The tests run left to right, so data->size() and *address are read only after both are known
    // to be set.
    if (!address || !data || data->size() > INT16_MAX || (sle4442 && (*address < 0 || *address > 255))) {
        usage_error(usage);
        return std::nullopt;
    }
    return std::pair{*address, *data};
}

int mem_write(context& ctx)
{
    static const std::string usage = "mem write ADDR HEX " + card_option_usage + " [--psc HEX]";
    const auto m = parse_mem_args(ctx.args);
    if (!m) return usage_error(usage);
    const auto target = address_and_data(*m, usage);
    if (!target) return 2;
    if (!prepare(ctx.handle, *m)) return 1;
    const auto& [address, data] = *target;
    const std::string what = "write " + std::to_string(data.size()) + " bytes at " + std::to_string(address);
    const int code = report(what + " and read them back", write_memory(ctx.handle, *m->card, address, data));
    // The hint is a guess, not a diagnosis: it follows any failed write to a PSC card when no
    // --psc was given, whatever the cause.
    if (code != 0 && has_psc(*m->card) && !m->psc)
        std::printf("(the card takes writes once its PSC is presented: --psc HEX)\n");
    return code;
}

// An SLE4442 locks a byte only where the given data equals what memory holds, so nothing new is
// stored; for an SLE4428 one call stores the data and locks it. These chips do not undo a lock, so
// address and range are checked before the card is powered up.
int mem_protect(context& ctx)
{
    static const std::string usage = "mem protect ADDR HEX [--card sle4442|sle4428] [--psc HEX]";
    const auto m = parse_mem_args(ctx.args);
    if (!m || !has_psc(*m->card)) return usage_error(usage);
    const auto target = address_and_data(*m, usage);
    if (!target) return 2;
    const auto& [address, data] = *target;
    // Testing the end is enough, as address_and_data has already refused negative addresses. Two
    // bytes at 30 give 32 and pass; three give 33 and are refused.
    if (m->card->chip == family::sle4442 && (address + static_cast<long>(data.size()) > 32)) {
        std::fprintf(stderr, "korvel-cli: SLE4442 protection covers bytes 0 to 31 only\n");
        return 2;
    }
    if (!prepare(ctx.handle, *m)) return 1;
    const auto n = data.size();
    const int32_t result = m->card->chip == family::sle4442
                               ? qx_writeprotection(ctx.handle, static_cast<uint8_t>(address),
                                                    static_cast<uint8_t>(n), data.data())
                               : qx_writewithprotection(ctx.handle, static_cast<int16_t>(address),
                                                        static_cast<int16_t>(n), data.data());
    return report("lock " + std::to_string(data.size()) + " bytes at " + std::to_string(address), result);
}

int32_t tries(int32_t handle, const card_kind& card)
{
    return card.chip == family::sle4442 ? qx_readcount_sle4442(handle) : qx_readcount_sle4428(handle);
}

// A negative result is an error of the call and goes to report; anything else is the count. Zero
// is printed as a normal answer with code 0, although the card then accepts no PSC any more.
int show_tries(int32_t handle, const card_kind& card)
{
    const int32_t left = tries(handle, card);
    if (left < 0) return report("read the error counter", left);
    std::printf("PSC tries left: %d\n", left);
    return 0;
}

// A --psc given here is presented before the counter is read, so the number shown already reflects
// it; if the card refuses it, no number is printed.
int mem_tries(context& ctx)
{
    const auto m = parse_mem_args(ctx.args);
    if (!m || !m->positional.empty() || !has_psc(*m->card))
        return usage_error("mem tries [--card sle4442|sle4428]");
    if (!prepare(ctx.handle, *m)) return 1;
    return show_tries(ctx.handle, *m->card);
}

// Both forms go through prepare with the old PSC, since the card lets its PSC be changed only
// after the current one was presented in the same power-up.
int mem_psc(context& ctx)
{
    static const std::string usage = "mem psc check PSC | mem psc change OLD NEW   [--card sle4442|sle4428]";
    const auto m = parse_mem_args(ctx.args);
    if (!m || m->positional.empty() || !has_psc(*m->card)) return usage_error(usage);
    const auto& p = m->positional;
    const bool check = p[0] == "check" && p.size() == 2;
    const bool change = p[0] == "change" && p.size() == 3;
    if (!check && !change) return usage_error(usage);
    const auto old_psc = parse_hex(p[1]);
    // For check the old PSC doubles as the new one, so the single size test below covers both
    // forms.
    const auto new_psc = change ? parse_hex(p[2]) : old_psc;
    const std::size_t size = psc_size(*m->card);
    if (!old_psc || !new_psc || old_psc->size() != size || new_psc->size() != size) return usage_error(usage);
    mem_args with_psc = *m;
    with_psc.psc = old_psc;
    // A failed power up leads here as well as a refused PSC. The counter is shown so that the user
    // sees what a wrong PSC cost, and the code stays 1 whatever show_tries returns.
    if (!prepare(ctx.handle, with_psc)) {
        show_tries(ctx.handle, *m->card);
        return 1;
    }
    if (check) return 0;
    const int32_t result = m->card->chip == family::sle4442
                               ? qx_changepass_sle4442(ctx.handle, new_psc->data())
                               : qx_changepass_sle4428(ctx.handle, new_psc->data());
    return report("change the PSC and read it back", result);
}

int mem_type(context& ctx)
{
    const auto type = ctx.args.size() == 1 ? parse_number(ctx.args[0], 0, 255) : std::nullopt;
    if (!type)
        return usage_error(
            "mem type 4|16|64|192   (SLE4428, SLE4442, AT24Cxx; any other value: a contact CPU card)");
    qx_inittype(ctx.handle, static_cast<uint8_t>(*type));
    // Type 192 reaches the library unchanged and counts as 64 only in this lookup. Both numbers
    // find the AT24C01 row first, so check_card runs qx_check_24c16 whichever AT24 card is
    // inserted, and the title below has to be the general one.
    const auto kind = std::ranges::find_if(
        card_kinds, [&](const card_kind& k) { return k.type == (*type == 192 ? 64 : *type); });
    if (kind == std::end(card_kinds)) {
        std::printf("card type %lld: a contact CPU card; nothing sent\n", *type);
        return 0;
    }
    const std::string title =
        kind->chip == family::sle4442 || kind->chip == family::sle4428 ? kind->title : "AT24Cxx";
    return report("card type " + std::to_string(*type) + ": " + title + " card powered up and checked",
                  check_card(ctx.handle, *kind));
}

int mem_down(context& ctx)
{
    const auto m = parse_mem_args(ctx.args);
    if (!m || !m->positional.empty()) return usage_error("mem down " + card_option_usage);
    // qx_down gets only the handle, so the type has to be set first. No check_card follows, so the
    // result is that of the power down alone.
    qx_inittype(ctx.handle, m->card->type);
    return report(std::string("power the ") + m->card->title + " card down", qx_down(ctx.handle));
}

// The elements join card_option_usage into their texts while static objects are initialised, which
// within a source file happens in order of definition: the array must stay below that string.
const subcommand_registration registrations[] = {
    subcommand_registration{
        {"mem type", "4|16|64|192",
         "sets the contact card type, powers the card up and checks it (0x90/0xA0/0x80, then "
         "0x91/0xA1/0x81)",
         mem_type}},
    subcommand_registration{{"mem read", "ADDR LEN " + card_option_usage + " [--protection]",
                             "reads a memory card (0xA3, 0x93, 0x83/0x85; protection 0xA5, 0x93)", mem_read}},
    subcommand_registration{{"mem write", "ADDR HEX " + card_option_usage + " [--psc HEX]",
                             "writes a memory card and reads it back (0xA4, 0x94, 0x84/0x86)", mem_write}},
    subcommand_registration{{"mem psc", "check PSC | change OLD NEW [--card sle4442|sle4428]",
                             "presents or changes the PSC (0xA9/0x97, 0xA8/0x96)", mem_psc}},
    subcommand_registration{
        {"mem tries", "[--card sle4442|sle4428]", "shows the PSC tries left (0xA7, 0x95)", mem_tries}},
    subcommand_registration{
        {"mem protect", "ADDR HEX [--card sle4442|sle4428] [--psc HEX]",
         "locks bytes (SLE4442: 0xA6, the bytes must equal memory; SLE4428: 0x94 with protection)",
         mem_protect}},
    subcommand_registration{
        {"mem down", card_option_usage, "powers the memory card down (0xA2, 0x92, 0x82)", mem_down}},
};

// The demo's cards are set up afresh on each run, so that both links show the same story.
template <class Card, class Setup>
void set_up_card(context& ctx, Setup&& setup)
{
    // Without a virtual reader there is nothing to reset, and the demo runs on whatever card is
    // inserted.
    if (!ctx.virtual_reader) return;
    // Held until setup returns, so that reset and setup count as one change, and released before
    // the demo sends its first command.
    auto guard = ctx.virtual_reader->lock();
    auto& card = ctx.virtual_reader->module<Card>();
    card.reset();
    setup(card);
}

// A real card must already have this PSC; otherwise prepare fails in demo_sle4442 and the card has
// lost a try.
const std::vector<uint8_t> demo_psc_4442 = {0x12, 0x34, 0x56};

bool demo_sle4442(context& ctx)
{
    set_up_card<sim::sle4442_card>(
        ctx, [](sim::sle4442_card& card) { std::ranges::copy(demo_psc_4442, card.psc.begin()); });
    mem_args m;
    m.card = &card_kinds[0];
    m.psc = demo_psc_4442;
    if (!prepare(ctx.handle, m) || show_tries(ctx.handle, *m.card) != 0) return false;
    const std::string text = "KORVEL DEMO";
    const std::vector<uint8_t> data(text.begin(), text.end());
    if (report("write \"" + text + "\" at 0x40 and read it back",
               write_memory(ctx.handle, *m.card, 0x40, data)) != 0)
        return false;
    std::vector<uint8_t> back;
    // The text fills 11 bytes, 0x40 to 0x4A, so the dump also shows the five bytes behind it.
    if (report("read 16 bytes at 0x40", read_memory(ctx.handle, *m.card, 0x40, 16, false, back)) != 0)
        return false;
    dump(0x40, back);
    const uint8_t wrong[3] = {0x65, 0x43, 0x21};
    // Called without report, which would treat the nonzero result as a failure; here the refusal
    // is the wanted outcome.
    const bool refused = qx_checkpass_sle4442(ctx.handle, wrong) != 0;
    std::printf("present a wrong PSC: %s\n",
                refused ? "refused, and it costs a try" : "accepted (unexpected)");
    // The chain stops at the first step that fails but only stores the outcome. Below, qx_down
    // stands left of the && and so runs even when ok is false.
    const bool ok = refused && show_tries(ctx.handle, *m.card) == 0 &&
                    report("present the right PSC", present_psc(ctx.handle, *m.card, demo_psc_4442)) == 0 &&
                    show_tries(ctx.handle, *m.card) == 0;
    return report("power the card down", qx_down(ctx.handle)) == 0 && ok;
}

bool demo_sle4428(context& ctx)
{
    // The empty setup leaves the card as reset makes it, and the PSC FF FF presented below has to
    // match that state.
    set_up_card<sim::sle4428_card>(ctx, [](sim::sle4428_card&) {});
    mem_args m;
    m.card = &card_kinds[1];
    m.psc = std::vector<uint8_t>{0xFF, 0xFF};
    if (!prepare(ctx.handle, m)) return false;
    const std::vector<uint8_t> data = {0x20, 0x26, 0x12, 0x16};
    if (report("write 4 bytes at 0x100 with protection and read them back",
               qx_writewithprotection(ctx.handle, 0x100, 4, data.data())) != 0)
        return false;
    std::vector<uint8_t> back;
    // Reads two bytes past the four just locked, so that both kinds stand side by side. Then back
    // holds 12 bytes: data at 0 to 5, flags at 6 to 11.
    if (report("read 6 bytes at 0x100 with their protection",
               read_memory(ctx.handle, *m.card, 0x100, 6, true, back)) != 0)
        return false;
    dump(0x100, {back.begin(), back.begin() + 6});
    std::printf("protection (01 writable, 00 locked):\n");
    dump(0x100, {back.begin() + 6, back.end()});
    return report("power the card down", qx_down(ctx.handle)) == 0;
}

bool demo_at24c64(context& ctx)
{
    set_up_card<sim::at24_card>(ctx, [](sim::at24_card&) {});
    const card_kind& card = card_kinds[7];
    if (report("power up the AT24C64 card and check it", power_up(ctx.handle, card)) != 0) return false;
    std::vector<uint8_t> data(8192);
    // The cast keeps the product modulo 256. At 8176 it is 57232, which leaves 0x90, so the line
    // dumped at the end should begin with 90 97 9E.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    // Chunks of 1000 bytes make eight full commands and a ninth of 192.
    if (report("write all 8192 bytes (nine commands) and read them back",
               write_memory(ctx.handle, card, 0, data)) != 0)
        return false;
    std::vector<uint8_t> back;
    if (report("read the last 16 bytes", read_memory(ctx.handle, card, 8176, 16, false, back)) != 0)
        return false;
    dump(8176, back);
    return report("power the card down", qx_down(ctx.handle)) == 0;
}

const demo_registration demo_steps_registered[] = {
    demo_registration{
        {200, "SLE4442: present the PSC, write and read back, remaining tries (0xA0-0xA9)", demo_sle4442}},
    demo_registration{
        {210, "SLE4428: write with protection, read data and protection bits (0x90-0x97)", demo_sle4428}},
    demo_registration{
        {220, "AT24C64: verified write of the whole chip in 1000-byte chunks (0x80-0x86)", demo_at24c64}},
};

}  // namespace

}  // namespace korvel::cli
