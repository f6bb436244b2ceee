// The setting of the route benchmarks: a network namespace of the program's
// own with one veth link (v0, 192.168.1.10/24) and as many host routes on it
// as a benchmark asks for, and `ip -4 route show` on that table beside it.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace route_bench {

// Moves this process into a fresh network namespace and builds the link;
// false (with the reason on standard error) when it cannot.
bool EnterRouteNamespace(const char* program);

// Runs a program with an argument vector; its output goes to /dev/null.
bool Exec(std::vector<std::string> argv);

// Adds host routes 10.x.y.z/32 on v0 until the main table has `count` of them.
void EnsureRoutes(int count);

// `ip -4 route show table main` on range(0) routes: the reference.
void IpRouteShow(benchmark::State& state);

}  // namespace route_bench
