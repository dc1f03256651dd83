// What the tests of another user need: the user (nobody, through setpriv),
// the words of a command, and why this machine refuses what a test needs.
// POSIX only.
#pragma once

#include <string>
#include <vector>

// The other user: nobody, with its own group and the extra ones given.
std::vector<std::string> as_nobody(const std::string &groups = "65534");

// The words quoted for the shell, one line.
std::string shell_words(const std::vector<std::string> &words);

// `words`, then `more`.
std::vector<std::string> joined(std::vector<std::string> words,
                                const std::vector<std::string> &more);

// What a name holds, on one line, to tell whether a run left it alone: the
// kind, the file (device and inode), its owner and permission bits, and its
// bytes (a symbolic link's target); "nothing" where there is nothing.
std::string file_state(const std::string &path);

enum Need { NEED_ROOT = 1, NEED_TRACER = 2, NEED_ACL = 4, NEED_NOBODY = 8 };

// Why this machine refuses what a test needs (a sum of Need), or "" where it
// does not. A missing program fails the test as well.
std::string refusal(int needs);
