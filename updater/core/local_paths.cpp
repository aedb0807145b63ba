/*
 * Turns UTF-8 names into paths, finds the directory entry that such a name means when its case
 * differs, and checks names before they become path components. A path given as text goes through
 * relativeComponents first, and resolvePath then walks the parts down from a base, one
 * resolveChild for each. FolderNames gives the same kind of answer from an index it keeps for each
 * folder, so entries made after a folder was indexed must be reported through added(). The
 * comparisons fold ASCII letters only.
 */
#include "local_paths.h"

#include "ini_file.h"

#include <algorithm>
#include <iterator>
#include <system_error>

namespace updater {

std::filesystem::path pathFromUtf8(std::string_view utf8)
{
    // The char8_t string makes std::filesystem read the bytes as UTF-8 on any platform.
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

namespace {

#ifdef _WIN32
// Names that differ only in case are one file: that the name exists says nothing of its spelling.
constexpr bool kNamesIgnoreCase = true;
#else
constexpr bool kNamesIgnoreCase = false;
#endif

}  // namespace

std::filesystem::path resolveChild(const std::filesystem::path& dir, std::string_view name)
{
    std::filesystem::path exact = dir / pathFromUtf8(name);
    std::error_code ec;
    // Where case counts, an existing exact name is the answer and only a missing one needs the
    // scan. Where case is ignored it is the reverse: a missing name has no other spelling to find,
    // and an existing one must be scanned for its real spelling. symlink_status makes a dangling
    // link count as an entry.
    if (std::filesystem::exists(std::filesystem::symlink_status(exact, ec)) != kNamesIgnoreCase) return exact;
    std::optional<std::string> best;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        if (candidate == name) return exact;
        // Takes the smallest spelling in byte order, so the result does not depend on the order
        // the folder is read in: "a.txt" with "a.TXT" and "A.txt" present gives "A.txt".
        if (equalsIgnoreCase(candidate, name) && (!best || candidate < *best)) best = candidate;
    }
    return best ? dir / pathFromUtf8(*best) : exact;
}

namespace {

std::string utf8Name(const std::filesystem::path& entry)
{
    std::u8string name = entry.filename().u8string();
    return std::string(name.begin(), name.end());
}

void addSpelling(std::vector<std::string>& spellings, std::string name)
{
    // Keeps the list sorted and free of duplicates, which the binary_search and front() in
    // FolderNames::resolveChild rely on.
    auto at = std::lower_bound(spellings.begin(), spellings.end(), name);
    if (at == spellings.end() || *at != name) spellings.insert(at, std::move(name));
}

}  // namespace

FolderNames::Folder& FolderNames::folder(const std::filesystem::path& dir)
{
    auto [it, added] = folders_.try_emplace(dir.native());
    // Only the first lookup reads the folder. One that is missing or cannot be read is kept as
    // empty and not tried again.
    if (added) {
        std::error_code ec;
        for (std::filesystem::directory_iterator entry(dir, ec), end; !ec && entry != end;
             entry.increment(ec)) {
            std::string name = utf8Name(entry->path());
            addSpelling(it->second[foldCase(name)], name);
        }
    }
    return it->second;
}

std::filesystem::path FolderNames::resolveChild(const std::filesystem::path& dir, std::string_view name)
{
    const Folder& names = folder(dir);
    auto it = names.find(foldCase(name));
    if (it == names.end() || std::binary_search(it->second.begin(), it->second.end(), name))
        return dir / pathFromUtf8(name);
    return dir / pathFromUtf8(it->second.front());
}

void FolderNames::added(const std::filesystem::path& dir, std::string_view name)
{
    addSpelling(folder(dir)[foldCase(name)], std::string(name));
}

std::filesystem::path resolvePath(const std::filesystem::path& base,
                                  const std::vector<std::string>& components)
{
    // Each part is looked up in the folder already resolved, so a parent with another case is
    // followed too. ".." is not checked here.
    std::filesystem::path p = base;
    for (const auto& c : components) p = resolveChild(p, c);
    return p;
}

bool isPlainName(std::string_view name)
{
    // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<std::vector<std::string>> relativeComponents(std::string_view path)
{
    if (path.empty() || path.front() == '/' || path.front() == '\\' || path.back() == '/' ||
        path.back() == '\\')
        return std::nullopt;
    if (path.size() >= 2 && path[1] == ':') return std::nullopt;
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> parts;
    while (!path.empty()) {
        size_t sep = path.find_first_of("/\\");
        std::string_view part = path.substr(0, sep);
        if (part == "..") return std::nullopt;
        // "a//./b" gives "a" and "b", while "." alone leaves no parts and is refused below.
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (sep == std::string_view::npos) break;
        path.remove_prefix(sep + 1);
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

void ensureFolder(const std::filesystem::path& dir)
{
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(dir, ec)))
        std::filesystem::create_directory(dir, ec);
}

std::optional<std::string> windowsNameProblem(std::string_view name)
{
    for (char c : name) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
        // count as control characters.
        if (static_cast<unsigned char>(c) < 0x20) return "a control character";
        if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
            return std::string("the character ") + c;
    }
    if (!name.empty() && (name.back() == '.' || name.back() == ' ')) return "a trailing dot or blank";
    // A device name stays a device with any extension: "nul.txt" is NUL.
    std::string stem = foldCase(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    static constexpr std::string_view kDevices[] = {"con", "prn", "aux", "nul"};
    bool device = std::find(std::begin(kDevices), std::end(kDevices), stem) != std::end(kDevices);
    // "com1" to "com9" match; "com0" and "com10" do not.
    if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' &&
        stem[3] <= '9')
        device = true;
    if (device) return "the reserved device name " + stem;
    return std::nullopt;
}

std::string foldCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

}  // namespace updater
