/*
 * Helpers for tests that act as another user. They build command words that run as uid 65534
 * through setpriv, quote words for the shell, and sum up what a path holds as one comparable
 * string. refusal probes the machine for what a test needs and returns the reason to skip, or ""
 * when nothing is refused.
 */
#include "other_user.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

// setpriv sets the real and effective uid and gid to 65534 and replaces the extra groups with the
// comma list given, for example "65534,4242".
std::vector<std::string> as_nobody(const std::string &groups) {
    return {"setpriv", "--reuid=65534", "--regid=65534", "--groups=" + groups};
}

// Each word is wrapped in single quotes, with blanks between: {"a", "b c"} gives 'a' 'b c'.
std::string shell_words(const std::vector<std::string> &words) {
    std::string line;
    for (const std::string &word : words)
        line += (line.empty() ? "'" : " '") + word + "'";
    return line;
}

// words is taken by value, so the result is a new vector: {"a"} joined with {"b", "c"} gives a, b,
// c.
std::vector<std::string> joined(std::vector<std::string> words,
                                const std::vector<std::string> &more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

std::string file_state(const std::string &path) {
    struct stat st;
    // lstat describes a link itself, not what it leads to.
    if (lstat(path.c_str(), &st) != 0)
        return "nothing";
    std::string kind = S_ISREG(st.st_mode)   ? "file"
                       : S_ISLNK(st.st_mode) ? "link"
                                             : "other";
    std::error_code error;
    // The error_code form does not throw; a link it cannot read shows an empty target.
    std::string bytes = S_ISLNK(st.st_mode)
                            ? "-> " + std::filesystem::read_symlink(path, error).string()
                            : read_file(path);
    char mode[16];
    // Includes the setuid, setgid and sticky bits: a sticky folder's 01777 gives "1777".
    snprintf(mode, sizeof mode, "%04o", (unsigned)(st.st_mode & 07777));
    // Device and inode name the file itself, so a file replaced by another with the same bytes,
    // owner and mode still compares different.
    return kind + " " + std::to_string((unsigned long long)st.st_dev) + ":" +
           std::to_string((unsigned long long)st.st_ino) + " owner " +
           std::to_string((unsigned long)st.st_uid) + " mode " + mode + " \"" + bytes +
           "\"";
}

// Records a non-fatal failure as well as returning the reason, so the caller both fails and skips.
static std::string missing_program(const char *program, const char *package) {
    if (run_shell(std::string("command -v ") + program))
        return "";
    ADD_FAILURE() << program << " is missing: apt-get install " << package;
    return std::string(program) + " is missing";
}

// The needs are checked in order: root, tracer, ACL, nobody. The first refusal is returned, for
// example for NEED_TRACER | NEED_NOBODY, which is 10.
std::string refusal(int needs) {
    std::string said;
    if ((needs & (NEED_ROOT | NEED_NOBODY)) && geteuid() != 0)
        return "only root can act as another user and give files away";
    if (needs & NEED_TRACER) {
        std::string missing = missing_program("strace", "strace");
        if (!missing.empty())
            return missing;
        // A trial trace of true with a delay injection, of the kind the tests use, shows that
        // strace can both trace and inject here.
        if (!run_shell("strace -qq -e trace=none -e inject=getpid:delay_exit=1 true",
                       &said))
            return "the machine refused to trace a program: " + said;
    }
    if (needs & NEED_ACL) {
        for (const char *program : {"setfacl", "getfacl", "setfattr", "getfattr"}) {
            std::string missing = missing_program(program, "acl attr");
            if (!missing.empty())
                return missing;
        }
        // The probe lies in a scratch folder, so it is the scratch file system that must keep an
        // ACL entry for 65534 and a user attribute.
        std::string probe = scratch_folder("shared_acl_probe") + "/probe";
        write_file(probe, "");
        if (!run_shell("setfacl -m u:65534:rw- '" + probe + "' && setfattr -n " +
                           "user.probe -v 1 '" + probe + "'",
                       &said))
            return "this file system keeps no ACL or user attributes: " + said;
    }
    if (needs & NEED_NOBODY) {
        std::string missing = missing_program("setpriv", "util-linux");
        if (!missing.empty())
            return missing;
        std::string folder = scratch_folder("shared_nobody_probe");
        // As nobody, checks that the tool can be read and executed and that the scratch folder can
        // be searched; any folder above them that bars nobody makes this fail.
        if (!run_shell(
                shell_words(joined(as_nobody(), {"sh", "-c",
                                                 "test -r \"$1\" && test -x \"$1\" "
                                                 "&& test -x \"$2\"",
                                                 "sh", ZURUVAR_EXE, folder})),
                &said))
            return "nobody cannot reach the tool " ZURUVAR_EXE " or the folder " +
                   folder + " here: " + said;
    }
    return "";
}
