#include "handover.h"

#include "ini_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace updater;

namespace {

// Lists what lies below the folder as relative paths, with "/" after a folder and " ->" after a
// link. The iterator does not descend into linked folders, and the order it visits entries in is
// unspecified, hence the sort.
std::vector<std::string> tree(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(dir); it != std::filesystem::end(it); ++it) {
    std::string name = it->path().lexically_relative(dir).generic_string();
    // Links are tested first because is_directory follows them and would report a link to a folder
    // as a folder.
    if (it->is_symlink()) name += " ->";
    else if (it->is_directory()) name += "/";
    out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

using Names = std::vector<std::string>;

// A program that runs from the program folder, so its file is in use.
class RunningProgram {
 public:
  // Copies a real executable into place, runs it in a child process, then polls /proc until the
  // child's executable is that file, for at most 500 waits of 10 ms, about 5 seconds.
  explicit RunningProgram(const std::filesystem::path& file) {
    std::filesystem::copy_file("/bin/sleep", file);
    pid_ = fork();
    if (pid_ == 0) {
      execl(file.c_str(), "sleep", "60", static_cast<char*>(nullptr));
      // A child whose exec failed must leave at once; returning would run the rest of the test a
      // second time in the child.
      _exit(127);
    }
    // Until exec has happened the file is not yet in use.
    for (int i = 0; i < 500 && std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe") != file; ++i)
      usleep(10000);
  }
  ~RunningProgram() {
    // The file counts as in use until the process has ended, and waitpid both waits for that and
    // reaps the child.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace

TEST(CopyFolder, CopiesTheTreeReplacingFiles) {
  TempDir dir;
  writeFile(dir / "src" / "a.dll", "new a");
  writeFile(dir / "src" / "log" / "3.ini", "list");
  writeFile(dir / "src" / "log" / "deep" / "x", "x");
  std::filesystem::create_directories(dir / "src" / "empty");
  // The old content is longer than the new, so a copy that overwrote without truncating would
  // leave a tail and fail the comparison below.
  writeFile(dir / "dst" / "a.dll", "old a, longer than the new one");
  writeFile(dir / "dst" / "keep.txt", "keep");
  chmod((dir / "dst" / "a.dll").c_str(), 0755);

  // Blanks around the source path and a slash at its end must make no difference.
  copyFolder("  " + (dir / "src").string() + "/ ", (dir / "dst").string());
  EXPECT_EQ(tree(dir / "dst"), (Names{"a.dll", "empty/", "keep.txt", "log/", "log/3.ini", "log/deep/", "log/deep/x"}));
  EXPECT_EQ(readFile(dir / "dst" / "a.dll"), "new a");
  EXPECT_EQ(std::filesystem::status(dir / "dst" / "a.dll").permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);  // a replaced file keeps its permissions

  copyFolder((dir / "src").string(), (dir / "fresh").string());  // a missing target is made (one level)
  EXPECT_EQ(readFile(dir / "fresh" / "log" / "deep" / "x"), "x");
  // Three levels are missing here, one more than copyFolder could bridge even after making the
  // first, so it must create nothing, not even "no".
  copyFolder((dir / "src").string(), (dir / "no" / "such" / "folder").string());
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
  // A blank source and an empty target are accepted without an exception; no result is compared
  // afterwards.
  copyFolder("   ", (dir / "dst").string());
  copyFolder((dir / "src").string(), "");
}

TEST(CopyFolder, NeverFollowsLinks) {
  TempDir dir;
  TempDir outside;
  writeFile(outside / "secret.txt", "secret");
  writeFile(dir / "src" / "sub" / "file.txt", "staged");
  writeFile(dir / "src" / "program" / "file.txt", "staged");
  // Both links in the source point outside. Neither may turn up in the target, as a link or as a
  // copy of what it points to.
  std::filesystem::create_directory_symlink(outside.path(), dir / "src" / "dirlink");
  std::filesystem::create_symlink(outside / "secret.txt", dir / "src" / "filelink");
  std::filesystem::create_directories(dir / "dst");
  // In the program folder, a link where the staged tree has a folder.
  std::filesystem::create_directory_symlink(outside.path(), dir / "dst" / "sub");

  copyFolder((dir / "src").string(), (dir / "dst").string());
  // The link "sub" stays a link and sub/file.txt is not copied, because writing it would have put
  // the file into the outside folder.
  EXPECT_EQ(tree(dir / "dst"), (Names{"program/", "program/file.txt", "sub ->"}));
  EXPECT_EQ(tree(outside.path()), (Names{"secret.txt"}));

  clearFolder(dir / "src", false);
  EXPECT_EQ(tree(dir / "src"), (Names{"program/", "sub/"}));  // the links went, not what they point to
  EXPECT_EQ(readFile(outside / "secret.txt"), "secret");
}

TEST(CopyFolder, AFileInUseIsLeftAsItIs) {
  TempDir dir;
  writeFile(dir / "src" / "busy", "new program");
  writeFile(dir / "src" / "other", "other");
  std::filesystem::create_directories(dir / "dst");
  // Declared after dir and so destroyed before it: the process has ended by the time the folder is
  // removed.
  RunningProgram running(dir / "dst" / "busy");
  auto before = std::filesystem::file_size(dir / "dst" / "busy");
  copyFolder((dir / "src").string(), (dir / "dst").string());
  // The size is enough to tell: the staged file has 11 bytes, far fewer than an executable.
  EXPECT_EQ(std::filesystem::file_size(dir / "dst" / "busy"), before);
  EXPECT_EQ(readFile(dir / "dst" / "other"), "other");
}

TEST(ClearFolder, DeletesFilesAndKeepsOrRemovesFolders) {
  TempDir dir;
  writeFile(dir / "u" / "a", "");
  writeFile(dir / "u" / ".hidden", "");
  writeFile(dir / "u" / "log" / "3.ini", "");
  std::filesystem::create_directories(dir / "u" / "nowlog");
  // With false, files go at every depth, hidden ones included, while the folders stay; with true,
  // as below, the folder itself goes too.
  EXPECT_TRUE(clearFolder(dir / "u", false));
  EXPECT_EQ(tree(dir / "u"), (Names{"log/", "nowlog/"}));
  writeFile(dir / "u" / "log" / "4.ini", "");
  EXPECT_TRUE(clearFolder(dir / "u", true));
  EXPECT_FALSE(std::filesystem::exists(dir / "u"));
  EXPECT_TRUE(clearFolder(dir / "missing", true));
}

class InstallTest : public ::testing::Test {
 protected:
  std::vector<std::pair<std::string, std::string>> started;
  // The starter writes into this fixture through the captured pointer, so it must not outlive the
  // test.
  ProgramStarter recorder() {
    return [this](const std::filesystem::path& p, const std::filesystem::path& w) {
      started.emplace_back(p.string(), w.string());
    };
  }
  TempDir dir;
};

TEST_F(InstallTest, InstallsStartsAndRecords) {
  writeFile(dir / "Update" / "a.dll", "a");
  writeFile(dir / "Update" / "nowlog" / "3.ini", "list");
  writeFile(dir / "datainit.inf", "[System_usestring]\r\nSys_name=bin\\Lumora\r\n[lkdatacont]\r\nclient_version=1\r\n");
  writeFile(dir / "Version.ini", "[lkdatacont]\r\nclient_version=3\r\ndatabase_version=9\r\n");
  EXPECT_TRUE(installStagedFiles(dir.path(), recorder()));
  EXPECT_EQ(readFile(dir / "a.dll"), "a");
  EXPECT_EQ(readFile(dir / "nowlog" / "3.ini"), "list");
  ASSERT_EQ(started.size(), 1u);
  // The backslash in Sys_name becomes a slash, so bin\Lumora is started as bin/Lumora below the
  // program folder, which is also the working folder.
  EXPECT_EQ(started[0].first, dir.path().string() + "/bin/Lumora");
  EXPECT_EQ(started[0].second, dir.path().string());

  finishInstall(dir.path(), true);
  // The version moves from 1 to 3, and database_version, which datainit.inf did not have, is added
  // as 9; both come from Version.ini.
  EXPECT_EQ(IniFile::load(dir / "datainit.inf").value("lkdatacont", "client_version"), "3");
  EXPECT_EQ(IniFile::load(dir / "datainit.inf").value("lkdatacont", "database_version"), "9");
  EXPECT_EQ(tree(dir / "Update"), (Names{"nowlog/"}));
}

TEST_F(InstallTest, WithoutSysNameNothingStartsAndMissingVersionsReadAsOne) {
  writeFile(dir / "update" / "a.dll", "a");  // the staging folder found whatever its case
  EXPECT_TRUE(installStagedFiles(dir.path(), recorder()));
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(readFile(dir / "a.dll"), "a");
  finishInstall(dir.path(), true);
  // With no Version.ini, both versions are recorded as 1, and datainit.inf is created to hold
  // them.
  EXPECT_EQ(readFile(dir / "datainit.inf"), "[lkdatacont]\r\nclient_version=1\r\ndatabase_version=1\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "update" / "a.dll"));
}

TEST_F(InstallTest, AFailureToStartIsReportedAndTheFilesStayInstalled) {
  writeFile(dir / "Update" / "a.dll", "a");
  writeFile(dir / "datainit.inf", "[System_usestring]\r\nSys_name=Lumora\r\n");
  // The starter's exception must not escape: installStagedFiles turns it into false, after the
  // files have been copied.
  bool reported = !installStagedFiles(dir.path(), [](const std::filesystem::path&, const std::filesystem::path&) {
    throw std::runtime_error("cannot start");
  });
  EXPECT_TRUE(reported);
  EXPECT_EQ(readFile(dir / "a.dll"), "a");
}

TEST_F(InstallTest, AFailedPassRecordsNoVersions) {
  writeFile(dir / "datainit.inf", "[lkdatacont]\r\nclient_version=2\r\ndatabase_version=6\r\n");
  writeFile(dir / "Version.ini", "[lkdatacont]\r\nclient_version=3\r\ndatabase_version=9\r\n");
  writeFile(dir / "Update" / "a.dll", "a");
  // Told that the pass failed, finishInstall leaves 2 and 6 in place although Version.ini offers 3
  // and 9, yet still clears the staged file.
  finishInstall(dir.path(), false);
  EXPECT_EQ(readFile(dir / "datainit.inf"), "[lkdatacont]\r\nclient_version=2\r\ndatabase_version=6\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "Update" / "a.dll"));
}

TEST_F(InstallTest, StartsAProgramWithoutAShell) {
  // The space in the name would split it in two if a shell read it as a command.
  std::filesystem::copy_file(MAIN_PROGRAM, dir / "main program");
  writeFile(dir / "datainit.inf", "[System_usestring]\r\nSys_name=main program\r\n");
  std::filesystem::create_directories(dir / "Update");
  ASSERT_TRUE(installStagedFiles(dir.path(), startDetached));
  // The program runs on its own after the start, so the test polls for its marker, for up to 1000
  // waits of 10 ms, about 10 seconds. The marker is renamed into place once written, so it is
  // complete when it appears.
  for (int i = 0; i < 1000 && !std::filesystem::exists(dir / "main-program.marker"); ++i) usleep(10000);
  // The marker holds the working folder and the number of arguments, which is 0.
  EXPECT_EQ(readFile(dir / "main-program.marker"), dir.path().string() + "\n0\n");
}
