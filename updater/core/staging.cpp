/*
 * Finds, walks and empties the staging folder without passing through a link. Folder types are
 * read with symlink_status, so a link in a folder's place shows up as a link and is refused,
 * skipped or deleted itself, depending on the function. Paths are resolved one component at a
 * time, each parent checked before its child is looked up. clearStagingForPass and
 * clearStagingAfterInstall share one recursive cleaner and differ in what they let it keep.
 */
#include "staging.h"

#include "ini_file.h"
#include "local_paths.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <stdexcept>
#include <system_error>

namespace updater {

std::filesystem::path stagingDir(const std::filesystem::path& programDir)
{
    return resolveChild(programDir, "Update");
}

std::filesystem::path stagingSubdir(const std::filesystem::path& programDir, const char* name)
{
    return resolveChild(stagingDir(programDir), name);
}

bool isRealFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    // A missing folder or a failed query gives a type other than directory, so both read as false
    // without throwing.
    return std::filesystem::symlink_status(folder, ec).type() == std::filesystem::file_type::directory;
}

void requireRealStaging(const std::filesystem::path& programDir)
{
    std::filesystem::path staging = stagingDir(programDir);
    if (!isRealFolder(staging))
        throw std::runtime_error("the staging folder " + staging.string() +
                                 " is not a folder of its own (a link?)");
}

void ensureStagingFolders(const std::filesystem::path& programDir)
{
    ensureFolder(stagingDir(programDir));
    // Asked again after ensureFolder, because a link that already stood there would have nowlog/
    // made inside its target.
    if (isRealFolder(stagingDir(programDir))) ensureFolder(stagingSubdir(programDir, "nowlog"));
}

namespace {

// `base` followed by `components`, every folder on the way a real one; with `make`
// the missing ones are made first.
std::optional<std::filesystem::path> throughRealFolders(const std::filesystem::path& base,
                                                        const std::vector<std::string>& components, bool make,
                                                        FolderNames& names)
{
    // The last component is taken with back() below, so an empty list has to end here.
    if (!isRealFolder(base) || components.empty()) return std::nullopt;
    std::filesystem::path p = base;
    // Stops before the last component: for bin, sub, a.dll it walks bin and sub, and a.dll is only
    // resolved, never checked for its type.
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        std::filesystem::path folder = names.resolveChild(p, components[i]);
        std::error_code ec;
        // symlink_status also reports a dangling link as existing, so nothing is made in its place
        // and the isRealFolder test below refuses it.
        if (make && !std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
            ensureFolder(folder);
            // Keeps names in step with the disk, so a later path that spells this folder in
            // another case resolves to the same one.
            names.added(p, components[i]);
        }
        p = std::move(folder);
        if (!isRealFolder(p)) return std::nullopt;
    }
    std::filesystem::path file = names.resolveChild(p, components.back());
    // Recorded only when the resolved path has the spelling asked for; an entry found under
    // another case keeps its own.
    if (make && file == p / pathFromUtf8(components.back())) names.added(p, components.back());
    return file;
}

}  // namespace

std::optional<std::filesystem::path> pathThroughRealFolders(const std::filesystem::path& base,
                                                            const std::vector<std::string>& components)
{
    // Names read for this call are dropped with it, so the next call sees the disk as it is then.
    FolderNames names;
    return throughRealFolders(base, components, false, names);
}

std::optional<std::filesystem::path> pathThroughRealFolders(const std::filesystem::path& base,
                                                            const std::vector<std::string>& components,
                                                            FolderNames& names)
{
    return throughRealFolders(base, components, false, names);
}

std::optional<std::filesystem::path> makePathThroughRealFolders(const std::filesystem::path& base,
                                                                const std::vector<std::string>& components,
                                                                FolderNames& names)
{
    return throughRealFolders(base, components, true, names);
}

namespace {

void addFolders(const std::filesystem::path& folder, const std::string& relative,
                std::vector<std::string>& out)
{
    std::vector<std::filesystem::path> children;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        if (it->symlink_status(entryError).type() == std::filesystem::file_type::directory)
            children.push_back(it->path());
    }
    // Directory iteration has no fixed order; sorting makes the result repeatable. With each
    // folder added before its own children, the list reads a, a/b, c.
    std::sort(children.begin(), children.end());
    for (const auto& child : children) {
        std::u8string name = child.filename().u8string();
        std::string path = relative + (relative.empty() ? "" : "/") + std::string(name.begin(), name.end());
        out.push_back(path);
        addFolders(child, path, out);
    }
}

}  // namespace

std::vector<std::string> stagedFolders(const std::filesystem::path& programDir)
{
    std::vector<std::string> folders;
    // A missing staging folder, or a link in its place, gives an empty list rather than an error.
    if (isRealFolder(stagingDir(programDir))) addFolders(stagingDir(programDir), "", folders);
    return folders;
}

bool clearFolder(const std::filesystem::path& folder, bool removeFolders)
{
    if (!isRealFolder(folder)) return false;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        // A link to a folder has the type symlink, so it goes to the remove branch and its target
        // is not entered.
        if (it->symlink_status(entryError).type() == std::filesystem::file_type::directory)
            clearFolder(it->path(), removeFolders);
        else
            std::filesystem::remove(it->path(), entryError);
    }
    // remove takes only an empty folder, which is why the contents go first. If something could
    // not be deleted, the folder stays and the result is still true.
    if (removeFolders) std::filesystem::remove(folder, ec);
    return true;
}

namespace {

constexpr std::string_view kPartMark = ".part";

// Deletes every file and link under `folder`, the staging tree's `relative`, but
// the regular files `keep` takes (by their relative paths); folders stay, and with
// `keepLists` the top's nowlog/ and log/ are left whole.
void clearFilesBut(const std::filesystem::path& folder, const std::string& relative,
                   const std::function<bool(const std::string&)>& keep, bool keepLists)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        std::u8string u8 = it->path().filename().u8string();
        std::string name(u8.begin(), u8.end());
        std::string path = relative.empty() ? name : relative + "/" + name;
        auto type = it->symlink_status(entryError).type();
        if (type == std::filesystem::file_type::directory) {
            // Only the top level counts: nowlog/ there is left whole, but a folder bin/log is
            // cleaned like the others.
            bool list =
                relative.empty() && (equalsIgnoreCase(name, "nowlog") || equalsIgnoreCase(name, "log"));
            if (!(keepLists && list)) clearFilesBut(it->path(), path, keep, keepLists);
        } else if (type != std::filesystem::file_type::regular || !keep(path)) {
            std::filesystem::remove(it->path(), entryError);
        }
    }
}

}  // namespace

void clearStagingForPass(const std::filesystem::path& programDir, const std::vector<std::string>& reusable)
{
    // Throws before the first deletion, so a link in place of the staging folder leaves everything
    // untouched.
    requireRealStaging(programDir);
    std::set<std::string> kept;
    for (const std::string& path : reusable) {
        // Both sides of the comparison are folded: the path Bin/A.dll keeps bin/a.dll and also
        // BIN/A.DLL.part.
        kept.insert(foldCase(path));
        kept.insert(foldCase(path + std::string(kPartMark)));
    }
    clearFilesBut(
        stagingDir(programDir), "", [&](const std::string& path) { return kept.contains(foldCase(path)); },
        true);
}

void clearStagingAfterInstall(const std::filesystem::path& programDir)
{
    // Returns quietly where clearStagingForPass throws: without a real folder there is nothing to
    // clean.
    if (!isRealFolder(stagingDir(programDir))) return;
    // The final false lets nowlog/ and log/ be emptied too, as their lists belong to the pass that
    // has just ended.
    clearFilesBut(
        stagingDir(programDir), "", [](const std::string& path) { return path.ends_with(kPartMark); }, false);
}

}  // namespace updater
