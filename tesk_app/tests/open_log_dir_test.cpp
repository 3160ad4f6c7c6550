#include "tesk_app/log_setup.hpp"

#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

namespace {

using quorvel::test::ScopedEnv;
using quorvel::test::TempDir;
namespace fs = std::filesystem;

// Children of this process that have ended but not been reaped.
int zombie_children() {
  int zombies = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid …; comm may hold blanks, so read from its end.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) continue;
    char state = line[close + 2];
    long ppid = std::strtol(line.c_str() + close + 4, nullptr, 10);
    if (ppid == ::getpid() && state == 'Z') ++zombies;
  }
  return zombies;
}

TEST(OpenLogDir, CreatesTheFolderAndHandsItToXdgOpenAsOneArgument) {
  TempDir t;
  const fs::path bin = t.dir("bin");
  const fs::path record = t.path() / "args";
  {
    // Not a shell script: dash clears the signal mask when it starts.
    std::ofstream script(bin / "xdg-open");
    script << "#!/usr/bin/python3\nimport os, re, sys\n"
           << "blocked = re.search(r'SigBlk:\\s*(\\S+)', open('/proc/self/status').read()).group(1)\n"
           << "with open('" << record.string() << ".tmp', 'w') as f:\n"
           << "    f.write(''.join('[%s]\\n' % a for a in sys.argv[1:]) + 'blocked ' + blocked + '\\n')\n"
           << "os.rename('" << record.string() << ".tmp', '" << record.string() << "')\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());

  // As in the program, where SIGINT and SIGTERM are blocked in every thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &stop_signals, &before);

  const fs::path dir = t.path() / "with blank; $(rm -rf x)" / "logs";
  auto opened = quorvel::logging::open_log_dir(dir);
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  EXPECT_TRUE(fs::is_directory(dir));
  for (int i = 0; i < 400 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // One argument, word for word, and a child free of the program's blocked signals.
  EXPECT_EQ(quorvel::test::read_file(record), "[" + dir.string() + "]\nblocked 0000000000000000\n");
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  int zombies = 1;
  for (int i = 0; i < 400 && (zombies = zombie_children()) > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(zombies, 0);
}

TEST(OpenLogDir, FailuresAreReturned) {
  TempDir t;
  {
    ScopedEnv path("PATH", t.dir("empty").c_str());
    auto opened = quorvel::logging::open_log_dir(t.path() / "logs");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().display(), "start xdg-open: No such file or directory");
  }
  const fs::path blocker = t.file("blocker", "x");
  auto opened = quorvel::logging::open_log_dir(blocker / "logs");
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().display().starts_with("create " + (blocker / "logs").string() + ": ")) << opened.error().display();
}

}  // namespace
