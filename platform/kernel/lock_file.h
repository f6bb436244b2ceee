// Lock files that go with their locks. A lock taken on a file stays right
// however its process ends (the kernel lets it go), but the file stays too;
// where each run has a file of its own (one per network namespace), they
// would pile up run after run. So the holder removes its file before it lets
// the lock go, a taker checks that the name still leads to the file it
// locked (else the holder removed it meanwhile, and it takes the new one),
// and a taker removes the files that killed runs left, which no one holds.
#pragma once

#include <string>

namespace os {

// Takes the lock of file `name` in the folder open as `dir`, made if need
// be (no link is followed). The descriptor, or -1 with `error` set
// (EWOULDBLOCK: a live process holds it).
int TakeLockFile(int dir, const std::string& name, int& error);

// Removes the file of a lock this process holds, then closes it.
void RemoveLockFile(int dir, const std::string& name, int fd);

// Removes the files in `dir` named `prefix`...`ending` (but `ours`) that no
// process holds.
void RemoveAbandonedLockFiles(int dir, const std::string& prefix, const std::string& ending,
                              const std::string& ours);

}  // namespace os
