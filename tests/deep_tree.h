// SPDX-License-Identifier: MIT
// Trees deeper than the system's path limit, for the walk tests: a chain
// of directories each named "d", made and removed with relative calls only
// (mkdirat, openat, unlinkat), so that neither step ever hands the system
// a long path and neither holds more than two descriptors. POSIX only.
#ifndef SRCSEARCH_TESTS_DEEP_TREE_H_
#define SRCSEARCH_TESTS_DEEP_TREE_H_

#include <string>
#include <vector>

// Makes `depth` directories "d" nested below the existing directory `top`
// and, in the directory at each depth of `file_depths` (1 is top/d), a file
// `file_name` holding `bytes`. Returns false when a step fails.
bool MakeChain(const std::string &top, int depth,
               const std::vector<int> &file_depths,
               const std::string &file_name, const std::string &bytes);

// Returns `top` followed by "/d" `depth` times.
std::string ChainPath(const std::string &top, int depth);

// Removes the chain below `top` made by MakeChain() (with its files),
// leaving `top` itself: from the bottom up, climbing through "..".
void RemoveChain(const std::string &top);

#endif  // SRCSEARCH_TESTS_DEEP_TREE_H_
