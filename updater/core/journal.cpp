/*
 * Turns the journal's records into text and back, and keeps that text in one file of the program
 * folder. serialize ends the text with a SHA-256 over all that stands before, and parse checks it
 * before reading a record; a single line that does not fit refuses the whole text. The first form,
 * which has neither that end line nor backup records, is still read but no longer written.
 * JournalFile takes a missing file as an empty journal but throws on one that does not parse, so
 * that damage is not mistaken for nothing to do.
 */
#include "journal.h"

#include "files.h"
#include "version_number.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace updater {
namespace {

constexpr std::string_view kHeader = "LUMORA-UPDATE-JOURNAL 2";
constexpr std::string_view kHeaderFirstForm = "LUMORA-UPDATE-JOURNAL 1";
constexpr std::string_view kEndWord = "end ";

std::string sha256Hex(std::string_view text)
{
    DigestBuilder digest;
    digest.add(text);
    Digest sha = digest.finish().sha256;
    return toHex(sha.data(), sha.size());
}

// The records of a journal of the current form without its end line; nullopt
// when that line is missing or does not match what stands before it.
std::optional<std::string_view> checkedBody(std::string_view text)
{
    if (!text.ends_with('\n')) return std::nullopt;
    // The search starts before the final line break. In "H\nend x\n" (8 characters) it starts at 6
    // and finds the break at 1, so the last line begins at 2 and the body is "H\n". With no
    // earlier break, npos + 1 wraps to 0, which the next line refuses.
    size_t lastLine = text.rfind('\n', text.size() - 2) + 1;
    if (lastLine == 0) return std::nullopt;
    std::string_view body = text.substr(0, lastLine);
    if (text.substr(lastLine) != std::string(kEndWord) + sha256Hex(body) + "\n") return std::nullopt;
    return body;
}

// Splits off the first blank-separated word of `line`.
std::string_view word(std::string_view& line)
{
    // "a b c" gives "a" and leaves "b c"; without a blank the whole line is the word and nothing
    // is left. Callers take the fixed words first, so a path at the end keeps its blanks.
    size_t space = line.find(' ');
    std::string_view w = line.substr(0, space);
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    return w;
}

std::optional<int> number(std::string_view text)
{
    if (text.empty() || text.find_first_not_of("-0123456789") != std::string_view::npos) return std::nullopt;
    return parseInteger(text);
}

}  // namespace

bool Journal::scriptDone(const std::string& path, const std::string& sha256) const
{
    // Both must match: a script whose content has changed under the same path does not count as
    // done.
    return std::any_of(scripts.begin(), scripts.end(),
                       [&](const ScriptRecord& s) { return s.path == path && s.sha256 == sha256; });
}

void Journal::forgetScriptsUpTo(int version)
{
    // The version itself is included: up to 5 drops the scripts of 3 and 5 and keeps those of 6.
    std::erase_if(scripts, [&](const ScriptRecord& s) { return s.version <= version; });
}

std::string Journal::serialize() const
{
    // parse relies on this order: folders and files belong to the install line before them, and a
    // backup to the file line just before it.
    std::string text(kHeader);
    text += '\n';
    if (pass) text += "pass " + std::to_string(pass->client) + " " + std::to_string(pass->database) + "\n";
    for (const auto& s : scripts)
        text += "script " + std::to_string(s.version) + " " + s.sha256 + " " + s.path + "\n";
    if (install) {
        text += "install " +
                (install->clientVersion ? std::to_string(*install->clientVersion) : std::string("-")) + "\n";
        for (const auto& f : install->folders) text += "folder " + f + "\n";
        for (const auto& f : install->files) {
            text += std::string("file ") + (f.existed ? "1 " : "0 ") + f.path + "\n";
            if (f.backup) text += "backup " + formatEntry(*f.backup) + "\n";
        }
        if (install->installed) text += "installed\n";
    }
    // The right side is built before it is appended, so the digest covers the header and every
    // record with its line break, but not the end line itself.
    text += std::string(kEndWord) + sha256Hex(text) + "\n";
    return text;
}

std::optional<Journal> Journal::parse(std::string_view text)
{
    size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const bool firstForm = text.substr(0, end) == kHeaderFirstForm;
    if (!firstForm) {
        auto body = text.substr(0, end) == kHeader ? checkedBody(text) : std::nullopt;
        if (!body) return std::nullopt;
        text = *body;
    }
    // The body still begins with the header line, so end, found in the full text, holds for it as
    // well.
    text.remove_prefix(end + 1);
    Journal j;
    while (!text.empty()) {
        end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // every record ends with a line break
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        std::string_view kind = word(line);
        if (kind == "pass") {
            auto client = number(word(line));
            auto database = number(word(line));
            if (!client || !database || !line.empty()) return std::nullopt;
            j.pass = VersionPair{*client, *database};
        } else if (kind == "script") {
            auto version = number(word(line));
            std::string_view sha = word(line);
            // 64 is the length of a SHA-256 in hex; just the length is checked. What remains of
            // the line is the path.
            if (!version || sha.size() != 64 || line.empty()) return std::nullopt;
            j.scripts.push_back({*version, std::string(sha), std::string(line)});
        } else if (kind == "install") {
            std::string_view client = word(line);
            // Made before the client version is read, so that "-" leaves an install whose
            // clientVersion is nullopt.
            j.install.emplace();
            if (client != "-") {
                auto v = number(client);
                if (!v) return std::nullopt;
                j.install->clientVersion = *v;
            }
        } else if (kind == "folder" && j.install && !line.empty()) {
            j.install->folders.emplace_back(line);
        } else if (kind == "file" && j.install) {
            std::string_view existed = word(line);
            if ((existed != "0" && existed != "1") || line.empty()) return std::nullopt;
            j.install->files.push_back({existed == "1", std::string(line), std::nullopt});
        } else if (kind == "backup" && !firstForm && j.install && !j.install->files.empty() &&
                   j.install->files.back().existed && !j.install->files.back().backup) {
            // Reached only when the last file existed before the install and has no backup yet. A
            // backup line anywhere else, or in the first form, falls through to the refusal at the
            // end.
            auto backup = parseEntry(line);
            if (!backup) return std::nullopt;
            j.install->files.back().backup = *backup;
        } else if (kind == "installed" && j.install && line.empty()) {
            j.install->installed = true;
        } else {
            return std::nullopt;
        }
    }
    return j;
}

JournalFile::JournalFile(const std::filesystem::path& programDir) : file_(programDir / kJournalFile) {}

Journal JournalFile::read() const
{
    std::error_code ec;
    // The link itself is looked at, so a link whose target is gone counts as a journal. It then
    // cannot be opened, gives an empty text that parse refuses, and ends in the throw below.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file_, ec))) return {};
    std::ifstream in(file_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto journal = in.bad() ? std::nullopt : Journal::parse(text);
    if (!journal) throw std::runtime_error("the update journal " + file_.string() + " cannot be read");
    return *journal;
}

void JournalFile::write(const Journal& journal) const
{
    if (journal.empty()) {
        std::error_code ec;
        std::filesystem::remove(file_, ec);
        if (ec) throw std::system_error(ec, "cannot remove " + file_.string());
        // The removal is a change to the folder, so the folder is flushed; otherwise a power cut
        // could bring the old journal back.
        syncFolder(file_.parent_path());
        return;
    }
    writeFileAtomically(file_, journal.serialize());
}

}  // namespace updater
