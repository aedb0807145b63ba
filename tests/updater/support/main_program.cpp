// Stands in for the product's main program in the hand-over tests: it leaves
// "main-program.marker" in its working folder, holding that folder and the
// number of its arguments, and keeps running while "main-program.wait" is there.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

int main(int argc, char*[])
{
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return 1;
    std::ofstream("main-program.marker.new", std::ios::binary) << cwd.string() << "\n" << argc - 1 << "\n";
    std::error_code renamed;
    std::filesystem::rename("main-program.marker.new", "main-program.marker", renamed);
    while (std::filesystem::exists("main-program.wait", ec))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return renamed ? 1 : 0;
}
