// Every test program runs with a runtime folder of its own: a fresh private
// folder under /tmp becomes its XDG_RUNTIME_DIR before any test starts, and
// is removed when the program ends. What the code under test keeps there
// (the instance and session locks, the helper's journal) then never lands in
// the runtime folder of the user who runs the tests (root's /run/user/0
// included), and two test programs running side by side never meet there.
// A test that needs another folder, or none, sets or unsets the variable
// itself.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

class OwnRuntimeDir {
 public:
  OwnRuntimeDir() {
    char path[] = "/tmp/tivesta-test-run-XXXXXX";
    if (::mkdtemp(path) == nullptr) return;  // made 0700, ours alone
    dir_ = path;
    ::setenv("XDG_RUNTIME_DIR", path, 1);
  }
  ~OwnRuntimeDir() {
    // A forked child that exits normally must not take its parent's folder.
    if (dir_.empty() || ::getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  std::string dir_;
  pid_t owner_ = ::getpid();
};

const OwnRuntimeDir ownRuntimeDir;

}  // namespace
