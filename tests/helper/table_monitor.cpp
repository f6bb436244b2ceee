/*
 * Runs `ip -4 monitor` as a child that writes to a file in a private temporary folder, and hands
 * back what it printed. A mark is a route added and deleted with `ip route`, and it shows the
 * monitor is listening: the constructor repeats marks until the deletion of one shows in the file.
 * Heard makes one more mark before it takes the text past read_. The destructor stops the child
 * and removes the folder.
 */
#include "tests/helper/table_monitor.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace helper_test {

namespace {

// The marks' routes: a documentation range no test uses otherwise.
constexpr const char* kMarkPrefix = "198.51.";
constexpr auto kHearWait = std::chrono::seconds(20);

// Returns true only if the command ran and exited with status 0. Its stdout is discarded, and a
// failed exec exits 127, which counts as failure.
bool Run(const std::vector<std::string>& argv) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string MarkAddress(int mark) {
  return std::string(kMarkPrefix) + std::to_string(100 + mark / 250) + "." +
         std::to_string(mark % 250 + 1);
}

}  // namespace

TableMonitor::TableMonitor() {
  char folder[] = "/tmp/tivesta-monitor-XXXXXX";
  // If setup fails here, pid_ stays 0 and ok_ stays false, so Heard reports that the monitor is
  // not running.
  if (::mkdtemp(folder) == nullptr) return;
  folder_ = folder;
  file_ = folder_ + "/heard";
  const int out = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out, STDOUT_FILENO);
    const char* argv[] = {"ip", "-4", "monitor", "route", "address", "neigh", nullptr};
    ::execvp(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(out);
  // It subscribes some time after it starts: a mark heard says it has.
  const auto end = std::chrono::steady_clock::now() + kHearWait;
  while (!ok_ && std::chrono::steady_clock::now() < end) ok_ = Mark();
  // Skips the lines of the startup marks, so the first Heard returns only later changes.
  read_ = Output().size();
}

TableMonitor::~TableMonitor() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (!folder_.empty()) std::filesystem::remove_all(folder_);
}

std::string TableMonitor::Output() const {
  std::ifstream in(file_);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool TableMonitor::Mark() {
  const std::string route = MarkAddress(++marks_) + "/32";
  if (!Run({"ip", "route", "add", route, "dev", "lo", "proto", "99"}) ||
      !Run({"ip", "route", "del", route, "dev", "lo", "proto", "99"})) {
    return false;
  }
  const std::string heard = "Deleted " + MarkAddress(marks_) + " ";
  // Before any mark has been heard, each try waits only 1 s, so the constructor's 20 s allow
  // several fresh marks. Once the monitor runs, a mark may take up to 20 s.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(ok_ ? 20 : 1);
  while (std::chrono::steady_clock::now() < end) {
    if (Output().find(heard) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<std::string> TableMonitor::Heard() {
  std::vector<std::string> lines;
  // When no mark is heard, read_ does not move, so no text is skipped by a later call.
  if (!ok_ || !Mark()) {
    lines.push_back("(the monitor heard nothing: it is not running)");
    return lines;
  }
  const std::string output = Output();
  std::istringstream in(output.substr(read_));
  read_ = output.size();
  for (std::string line; std::getline(in, line);) {
    // Drops the marks' own add and delete lines, and empty lines.
    if (line.find(kMarkPrefix) == std::string::npos && !line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace helper_test
