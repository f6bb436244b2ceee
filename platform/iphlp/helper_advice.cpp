#include "platform/iphlp/helper_advice.h"

namespace os {

std::string HowToEnableHelper(const std::string& helperPath, bool buildTree) {
  // A build tree's helper gets its capabilities for the group only: a plain
  // setcap on a helper of mode 0755 would let every local user run it.
  if (!buildTree) return "To enable it, run as root:\r\n  dpkg-reconfigure tivesta";
  const std::size_t slash = helperPath.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : helperPath.substr(0, slash);
  return "To enable it for the group tivesta, run in the source tree:\r\n"
         "  sudo groupadd --system tivesta; sudo adduser $USER tivesta\r\n"
         "  scripts/grant-capabilities " +
         (directory.empty() ? std::string("build") : directory) +
         " --group tivesta\r\n(the first line once; log out and in again after it).";
}

std::string HelperPrivilegeAdvice(const HelperFacts& facts) {
  const std::string problem = facts.problem.empty()
                                  ? std::string("The helper program lacks its privilege.")
                                  : facts.problem;
  if (facts.noJournal) {
    if (!facts.root && !facts.runtimeFolder) {
      const std::string uid = std::to_string(facts.uid);
      return "Tivesta has no runtime folder to keep its journal in (XDG_RUNTIME_DIR is not set "
             "and /run/user/" +
             uid +
             " does not exist): log in through a desktop or SSH session, or set XDG_RUNTIME_DIR "
             "to a folder of your own (mode 0700).";
    }
    return problem;
  }
  if (facts.root) {
    // Root needs no group and no file capability; one without CAP_NET_ADMIN
    // runs where the network is not its own.
    return problem +
           "\r\nRoot lacks it only where the network is not its own (a container or a user "
           "namespace); run Tivesta where it may change the network.";
  }
  return problem + "\r\n" + HowToEnableHelper(facts.helperPath, facts.buildTree);
}

}  // namespace os
