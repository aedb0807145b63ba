/*
 * Creates and removes scratch folders for tests, writes and reads whole files, derives repeatable
 * bytes from a seed, and evens out platform differences in environment variables and symbolic
 * links. Folder creation, file access and link making throw when they fail, so a broken set-up is
 * not taken for a test result. The destructor drops its errors instead.
 */
#include "temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32

TempDir::TempDir()
{
    std::random_device random;
    // create_directory returns false when the folder already exists, so a name that is taken leads
    // to another draw; any other failure throws and ends the loop.
    for (;;) {
        path_ =
            std::filesystem::temp_directory_path() / ("updater-test." + std::to_string(random() % 100000000));
        if (std::filesystem::create_directory(path_)) return;
    }
}
#else
TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "updater-test.XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp replaces the six X in place, so it needs a writable buffer ending in a null.
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}
#endif

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::filesystem::path& file, std::string_view bytes)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string noiseBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

std::string withFewChanges(std::string bytes, unsigned seed)
{
    std::mt19937 random(seed);
    // The test for empty also keeps the modulo below from dividing by zero.
    for (int i = 0; i < 8 && !bytes.empty(); ++i) {
        const std::size_t at = random() % bytes.size();
        // Sixteen bytes go in even where fewer are left to replace, so a change near the end
        // lengthens the string: at 95 of 100 bytes, 5 give way to 16 and the size becomes 111.
        bytes.replace(at, std::min<std::size_t>(16, bytes.size() - at), noiseBytes(16, seed + i + 1));
    }
    return bytes;
}

void setEnvironment(const char* name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

void unsetEnvironment(const char* name)
{
#ifdef _WIN32
    _putenv_s(name, "");  // an empty value removes the variable there
#else
    unsetenv(name);
#endif
}

bool makeLink(const std::filesystem::path& target, const std::filesystem::path& link, bool folder)
{
    std::error_code ec;
    if (folder)
        std::filesystem::create_directory_symlink(target, link, ec);
    else
        std::filesystem::create_symlink(target, link, ec);
    // These two codes mean the system has no links and become false; any other error throws.
    if (ec == std::errc::function_not_supported || ec == std::errc::operation_not_supported) return false;
    if (ec) throw std::filesystem::filesystem_error("cannot make a link", target, link, ec);
    return true;
}
