// Building the item list from the list files of the newer versions: the plain
// build, and the window's whole step (build and fill ListView1). Ten list files
// share the items, one in ten named twice, so the duplicate test runs as well.
//
//   updater_item_list_bench [--benchmark_filter=...]
#include "item_list.h"
#include "tform1.h"
#include "tfrmupload.h"

#include <QApplication>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unordered_set>

namespace {

std::filesystem::path makeProgramFolder(int items)
{
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("updater-bench-" + std::to_string(items));
    std::filesystem::remove_all(dir);
    std::filesystem::path nowlog = dir / "Update" / "nowlog";
    std::filesystem::create_directories(nowlog);
    std::ofstream(dir / "datainit.inf") << "[lkdatacont]\r\nupdate=127.0.0.1:1\r\ndatapw=0\r\n";
    constexpr int files = 10;
    for (int f = 0; f < files; ++f) {
        std::ofstream out(nowlog / (std::to_string(100 + f) + ".ini"), std::ios::binary);
        for (int i = f; i < items; i += files) {
            int name = (i % 10 == 9) ? i - 1 : i;  // every tenth item repeats its neighbour
            out << "[item" << i << "]\r\nName=bin/file" << name << ".dll\r\ntype=BIN\r\nSize=" << 1000 + i
                << "\r\nDate=2026-12-16\r\n";
        }
    }
    return dir;
}

void BM_BuildItemList(benchmark::State& state)
{
    auto dir = makeProgramFolder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto list = updater::buildItemList(dir / "Update" / "nowlog");
        benchmark::DoNotOptimize(list.size());
    }
    state.SetComplexityN(state.range(0));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BuildItemList)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// What the same number of names costs in a plain hash set on this machine: the
// memory the items take, not the algorithm, shapes the growth at large sizes.
void BM_HashSetBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        std::unordered_set<std::string> names;
        for (int i = 0; i < state.range(0); ++i) names.insert("bin/file" + std::to_string(i) + ".dll");
        benchmark::DoNotOptimize(names.size());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HashSetBaseline)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_WindowBuildsListView(benchmark::State& state)
{
    auto dir = makeProgramFolder(static_cast<int>(state.range(0)));
    Tfrmupload handover(dir);
    TForm1 form(dir, &handover);
    form.FormCreate();  // the check fails at once (no server); the list step remains
    for (auto _ : state) {
        form.Button4Click();
        benchmark::DoNotOptimize(form.ListView1->topLevelItemCount());
    }
    state.SetComplexityN(state.range(0));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WindowBuildsListView)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

int main(int argc, char* argv[])
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
