// What the window says when its helper cannot change the host's tables: the
// helper's own reason, then the one way out that fits its cause. Root is
// never sent to a group (it needs none), a missing runtime folder is never
// answered with group or capability advice, and a user outside the group
// is never told about journals.
#pragma once

#include <string>

namespace os {

struct HelperFacts {
  std::string problem;     // the helper's own words
  bool noJournal = false;  // it holds its privilege but has nowhere to keep its journal
  bool root = false;
  bool runtimeFolder = true;  // the user has a runtime folder
  unsigned uid = 0;
  // The helper's path, and whether it sits in a build tree (else installed).
  std::string helperPath;
  bool buildTree = false;
};

std::string HelperPrivilegeAdvice(const HelperFacts& facts);

// The same commands as the README's, for a build tree's helper or an
// installed one.
std::string HowToEnableHelper(const std::string& helperPath, bool buildTree);

}  // namespace os
