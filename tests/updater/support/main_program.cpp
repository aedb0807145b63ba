// Stands in for the product's main program in the hand-over tests: it leaves
// "main-program.marker" in its working folder, holding that folder and the
// number of its arguments.
#include <unistd.h>

#include <cstdio>
#include <fstream>

int main(int argc, char*[])
{
    char cwd[4096] = {};
    if (getcwd(cwd, sizeof cwd - 1) == nullptr) return 1;
    std::ofstream("main-program.marker.new") << cwd << "\n" << argc - 1 << "\n";
    return std::rename("main-program.marker.new", "main-program.marker") == 0 ? 0 : 1;
}
