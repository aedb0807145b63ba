// The updater's FTP client against the curl command line: both fetch the same
// file from the same local FTP server (pyftpdlib, active mode), alternating,
// five runs each. The updater's client runs as in the window: on its helper
// thread, with the transfer events driving the window's progress bar and speed
// text. Prints every run and the ratio of the medians (updater / curl).
//
//   updater_ftp_fetch_bench [size in MiB, default 1024]
#include "tform1.h"
#include "tfrmupload.h"

#include <QApplication>
#include <QProcess>
#include <QStatusBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

std::map<std::string, std::string> readEnv(const std::filesystem::path& file)
{
    std::map<std::string, std::string> env;
    std::ifstream in(file);
    // Splits at the first equals sign, so a value may contain more of them. Lines without one are
    // skipped, and a repeated name keeps its last value.
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    return env;
}

void makeFile(const std::filesystem::path& file, std::size_t mib)
{
    std::ofstream out(file, std::ios::binary);
    // The fixed seed gives the same file for the same size in each run of the program.
    std::mt19937_64 gen(42);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (std::size_t i = 0; i < mib; ++i) {
        // The block is refilled for each MiB, so the file does not repeat one block; 131072 words
        // of 8 bytes make 1 MiB.
        for (auto& w : block) w = gen();
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * 8));
    }
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // Waits without a time limit. A program that cannot be started, crashes or exits with a
    // nonzero code gives false.
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Must come before QApplication, which picks its platform when constructed. The final 0 keeps
    // a value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;

    std::filesystem::path work = std::filesystem::temp_directory_path() / "updater-ftp-bench";
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    QString script = QStringLiteral(UPDATER_SCRIPTS_DIR "/ftp-server");
    QString serverDir = QString::fromStdString((work / "server").string());
    if (!run(script, {"start", serverDir, "bench", "bench-pass"})) {
        std::fprintf(stderr, "the FTP server did not start\n");
        return 1;
    }
    // The port and login are read after the start script has succeeded; they serve both clients
    // below.
    auto env = readEnv(work / "server" / "ftp.env");
    makeFile(work / "server" / "root" / "big.bin", mib);

    std::filesystem::path programDir = work / "program";
    std::filesystem::create_directories(programDir);
    // Declared before the form, which holds its address, so it is destroyed after the form.
    Tfrmupload handover(programDir);
    TForm1 form(programDir, &handover);
    int statusChanges = 0;
    // Counts the status bar's message changes, which shows in the final line how much window work
    // went on during the updater's fetches.
    QObject::connect(form.StatusBar1, &QStatusBar::messageChanged, [&] { ++statusChanges; });
    updater::FtpSettings login{
        "127.0.0.1:" + env["FTP_PORT"], env["FTP_USER"], env["FTP_PASSWORD"], false, false, ""};
    QString url = QStringLiteral("ftp://127.0.0.1:%1/big.bin").arg(QString::fromStdString(env["FTP_PORT"]));
    QString userPass = QString::fromStdString(env["FTP_USER"] + ":" + env["FTP_PASSWORD"]);

    std::vector<double> ours;
    std::vector<double> curl;
    for (int i = 0; i < 5; ++i) {
        // The old copy is removed before the clock starts, so the size check below cannot pass on
        // the file of an earlier run.
        std::filesystem::remove(work / "ours.bin");
        auto start = std::chrono::steady_clock::now();
        // The measured time covers connecting and quitting as well as the transfer, as curl's
        // covers its whole process, start included.
        form.FTPClient.connect(login);
        form.FTPClient.fetch("/big.bin", work / "ours.bin", true, static_cast<std::int64_t>(mib) << 20);
        form.FTPClient.quit();
        ours.push_back(seconds(std::chrono::steady_clock::now() - start));

        std::filesystem::remove(work / "curl.bin");
        start = std::chrono::steady_clock::now();
        // The dash lets curl use the control connection's local address for active mode, and
        // without EPRT it sends PORT.
        bool ok = run("curl", {"-s", "--ftp-port", "-", "--disable-eprt", "-u", userPass, "-o",
                               QString::fromStdString((work / "curl.bin").string()), url});
        curl.push_back(seconds(std::chrono::steady_clock::now() - start));
        // The shift binds tighter than the comparison: a size of 1024 expects 1073741824 bytes in
        // both files.
        if (!ok || std::filesystem::file_size(work / "ours.bin") != mib << 20 ||
            std::filesystem::file_size(work / "curl.bin") != mib << 20) {
            std::fprintf(stderr, "a fetch failed\n");
            return 1;
        }
        std::printf("run %d: updater %.3f s, curl %.3f s\n", i + 1, ours.back(), curl.back());
    }
    // Above 1 the updater is slower: 1.2 means that its median run took 20 percent longer than
    // curl's.
    double ratio = median(ours) / median(curl);
    std::printf(
        "%zu MiB: median updater %.3f s (%.0f MiB/s), median curl %.3f s (%.0f MiB/s), ratio %.3f; "
        "%d status texts shown\n",
        mib, median(ours), mib / median(ours), median(curl), mib / median(curl), ratio, statusChanges);
    // The server is stopped before its folder is deleted, since the served root and ftp.env lie
    // inside it.
    run(script, {"stop", serverDir});
    std::filesystem::remove_all(work);
    return 0;
}
