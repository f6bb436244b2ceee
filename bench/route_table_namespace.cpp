/*
 * Runs the ip tool as child processes to build the route benchmarks' setting. EnterRouteNamespace
 * must run first: children started by Exec inherit its new network namespace, so every link and
 * route lands there rather than in the host's tables.
 */
#include "bench/route_table_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace route_bench {

namespace {

// Routes added so far. The table only grows, so a later call with a smaller count keeps the larger
// table.
int currentRoutes = 0;

}  // namespace

bool Exec(std::vector<std::string> argv) {
  std::vector<char*> args;
  // The strings stay alive in argv through execvp, so their data() pointers remain valid in the
  // child.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child whose execvp failed exits with 127, so it also reads as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool EnterRouteNamespace(const char* program) {
  if (unshare(CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "%s: cannot make a network namespace: %s\n", program,
                 std::strerror(errno));
    return false;
  }
  if (!Exec({"ip", "link", "set", "lo", "up"}) ||
      !Exec({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"}) ||
      !Exec({"ip", "link", "set", "v0", "up"}) ||
      !Exec({"ip", "addr", "add", "192.168.1.10/24", "dev", "v0"})) {
    std::fprintf(stderr, "%s: cannot build the namespace's link\n", program);
    return false;
  }
  return true;
}

void EnsureRoutes(int count) {
  if (currentRoutes >= count) return;
  // mkstemp: a fresh file of our own, never one somebody placed at a guessable name.
  char path[] = "/tmp/tivesta-bench-routes.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return;
  FILE* batch = fdopen(fd, "w");
  for (int i = currentRoutes; i < count; ++i) {
    std::fprintf(batch, "route add 10.%d.%d.%d/32 dev v0\n", i >> 16 & 0xFF, i >> 8 & 0xFF,
                 i & 0xFF);
  }
  std::fclose(batch);
  // One ip process adds the whole batch.
  Exec({"ip", "-batch", path});
  std::remove(path);
  currentRoutes = count;
}

void IpRouteShow(benchmark::State& state) {
  EnsureRoutes(static_cast<int>(state.range(0)));
  for (auto _ : state) Exec({"ip", "-4", "route", "show", "table", "main"});
}

}  // namespace route_bench
