/*
 * Launches a tool under strace in a process group of its own, with its standard output and error
 * sent to files, and waits for it against a deadline, killing the whole group when it runs over.
 * number_of_call runs the tool once, tracing only the named calls, to find the position of the
 * first matching call. act_in_pause then reruns it with strace delaying the calls at that
 * position, polls the trace file until each held call appears, and runs the caller's act during
 * each hold. When an act may have ended after its hold, the scene is rebuilt and the run retried
 * with longer holds.
 */
#include "paused_run.h"

#include "other_user.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Started::stop() {
    if (pid <= 0)
        return;
    // The negative pid signals the whole process group, which start made with the child as its
    // leader, so the traced tool dies along with strace; pid is then set to -1 so a second stop
    // does nothing.
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// Ours, less the leak check at the exit of a sanitized tool, which cannot
// run under a tracer.
static std::vector<std::string> child_environment() {
    std::vector<std::string> entries;
    bool sanitizer_options = false;
    for (char **entry = environ; *entry; entry++) {
        entries.push_back(*entry);
        // A prefix test: the leak switch is appended after whatever options are already set.
        if (entries.back().rfind("ASAN_OPTIONS=", 0) == 0) {
            entries.back() += ":detect_leaks=0";
            sanitizer_options = true;
        }
    }
    if (!sanitizer_options)
        entries.push_back("ASAN_OPTIONS=detect_leaks=0");
    return entries;
}

static std::vector<char *> pointers_to(std::vector<std::string> &words) {
    std::vector<char *> pointers;
    for (std::string &word : words)
        pointers.push_back(&word[0]);
    pointers.push_back(nullptr);
    return pointers;
}

bool start(Started *process, std::vector<std::string> words, const std::string &streams) {
    std::string out = streams + "/out", err = streams + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of 0 gives the child a new group whose id equals its own pid, which is what
    // stop's kill(-pid) relies on.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<std::string> environment = child_environment();
    std::vector<char *> argv = pointers_to(words), envp = pointers_to(environment);
    // posix_spawnp searches PATH for argv[0] and returns an error number rather than -1, so any
    // nonzero value means no process was made.
    int failed = posix_spawnp(&process->pid, argv[0], &actions, &attributes, argv.data(),
                              envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        process->pid = -1;
    return !failed;
}

int wait_for(Started *process, double seconds) {
    Clock::time_point start = Clock::now();
    for (;;) {
        int status = 0;
        // Polled every 5 ms; death by a signal and a timeout both give -1, so callers cannot tell
        // them apart.
        if (waitpid(process->pid, &status, WNOHANG) == process->pid) {
            process->pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // Checked after the reap, so a process that ends right at the deadline still reports its
        // status.
        if (seconds_since(start) > seconds) {
            process->stop();
            return -1;
        }
        usleep(5000);
    }
}

ToolRun run_limited(const std::vector<std::string> &words, const std::string &streams,
                    double seconds) {
    Started process;
    if (!start(&process, words, streams))
        return ToolRun{-1, "", words[0] + " did not start"};
    int status = wait_for(&process, seconds);
    return ToolRun{status, read_file(streams + "/out"), read_file(streams + "/err")};
}

std::vector<std::string> traced(const std::string &trace,
                                const std::vector<std::string> &options,
                                const std::vector<std::string> &arguments) {
    // -s 4096 makes strace print string arguments up to 4096 bytes, so matchers can see long
    // paths. The order is strace's own options, then the extra options, then the tool and its
    // arguments.
    std::vector<std::string> words = {"strace", "-o", trace, "-s", "4096"};
    words = joined(joined(joined(words, options), tool_words()), arguments);
    return words;
}

std::vector<std::string> calls_in(const std::string &trace, const std::string &calls) {
    std::vector<std::string> names, lines;
    std::istringstream list(calls);
    // calls is a comma list, so "openat,rename" gives "openat(" and "rename("; the bracket keeps
    // "open" from matching openat lines. Lines stay in trace order, and a name listed twice counts
    // its lines twice.
    for (std::string name; std::getline(list, name, ',');)
        names.push_back(name + "(");
    std::istringstream text(trace);
    for (std::string line; std::getline(text, line);) {
        for (const std::string &name : names) {
            if (line.rfind(name, 0) == 0)
                lines.push_back(line);
        }
    }
    return lines;
}

int number_of_call(const std::string &call, bool (*matches)(const std::string &),
                   const std::vector<std::string> &arguments,
                   const std::string &streams) {
    std::string trace = streams + "/calls";
    ToolRun run =
        run_limited(traced(trace, {"-e", "trace=" + call}, arguments), streams, 120);
    EXPECT_NE(run.status, -1) << "the run that counts calls did not end: " << run.err;
    std::vector<std::string> lines = calls_in(read_file(trace), call);
    // The result is 1-based: if the third traced line is the first to match, 3 is returned; 0
    // comes with a failure when none matches.
    for (size_t i = 0; i < lines.size(); i++) {
        if (matches(lines[i]))
            return (int)i + 1;
    }
    ADD_FAILURE() << "no such call of " << call << " in:\n" << read_file(trace);
    return 0;
}

enum PausedRun { ACTED_IN_PAUSE, ACTED_LATE, NO_PAUSE };

// Waits until the trace shows the nth call of `calls`: strace writes the
// call's line when the hold begins and arms its timer after, so the hold ends
// `seconds` after the last look that did not see it at the earliest, which
// is stored in *last_miss. Returns 0 (with a failure) when the run ended
// first or no hold came within 120 s.
static bool wait_for_hold(Started *tool, const std::string &calls, int nth,
                          const std::string &streams, Clock::time_point *last_miss) {
    std::string trace = streams + "/trace";
    Clock::time_point started = Clock::now();
    for (;;) {
        Clock::time_point look = Clock::now();
        if ((int)calls_in(read_file(trace), calls).size() >= nth)
            return true;
        *last_miss = look;
        int status = 0;
        if (waitpid(tool->pid, &status, WNOHANG) == tool->pid) {
            tool->pid = -1;
            ADD_FAILURE() << "the run ended without a hold at call " << nth << " of "
                          << calls << ":\n"
                          << read_file(streams + "/err") << read_file(trace);
            return false;
        }
        if (seconds_since(started) > 120) {
            ADD_FAILURE() << "no hold at call " << nth << " of " << calls
                          << " within 120 s:\n"
                          << read_file(trace);
            return false;
        }
        usleep(1000);
    }
}

// One try of act_in_pause, with holds of `seconds`: ACTED_IN_PAUSE when each
// act ended before its hold did, ACTED_LATE when one may not have, NO_PAUSE
// (with a failure) when the run never held or never ended.
static PausedRun run_paused(const Pause &pause, double seconds,
                            const std::vector<std::string> &arguments,
                            const std::string &streams,
                            const std::vector<std::function<void()>> &acts,
                            ToolRun *run) {
    std::string trace = streams + "/trace";
    remove_file(trace);
    // With nth 3 and two acts, when becomes "3..4" so both calls are held; a hold of 1.5 s is
    // passed as 1500000 microseconds.
    int last = pause.nth + (int)acts.size() - 1;
    std::string when = std::to_string(pause.nth);
    if (last > pause.nth)
        when += ".." + std::to_string(last);
    std::string inject = "inject=" + pause.calls +
                         (pause.before ? ":delay_enter=" : ":delay_exit=") +
                         std::to_string((long long)(seconds * 1e6)) + ":when=" + when;
    Started tool;
    Clock::time_point last_miss = Clock::now();
    if (!start(&tool,
               traced(trace, {"-e", "trace=" + pause.calls, "-e", inject}, arguments),
               streams)) {
        ADD_FAILURE() << "strace did not start";
        return NO_PAUSE;
    }
    bool in_time = true;
    for (size_t i = 0; i < acts.size(); i++) {
        if (!wait_for_hold(&tool, pause.calls, pause.nth + (int)i, streams, &last_miss))
            return NO_PAUSE;
        acts[i]();
        // An act counts as in time only if it ends at least 50 ms before the earliest end of its
        // hold, measured from last_miss: with 1.5 s holds, finishing 1.46 s after the last miss
        // counts as late.
        in_time = in_time && seconds_since(last_miss) < seconds - 0.05;
    }
    // The deadline allows every hold plus 120 s for the rest of the run.
    run->status = wait_for(&tool, seconds * (double)acts.size() + 120);
    run->out = read_file(streams + "/out");
    run->err = read_file(streams + "/err");
    if (run->status == -1) {
        ADD_FAILURE() << "the held run did not end: " << run->err;
        return NO_PAUSE;
    }
    return in_time ? ACTED_IN_PAUSE : ACTED_LATE;
}

bool act_in_pause(const Pause &pause, const std::vector<std::string> &arguments,
                  const std::string &streams, const std::function<void()> &set_scene,
                  const std::vector<std::function<void()>> &acts, ToolRun *run) {
    for (double seconds : {1.5, 6.0, 24.0}) {
        // The scene is rebuilt before each try so every try starts from the same state; only
        // ACTED_LATE leads to a longer hold, while NO_PAUSE returns false at once.
        set_scene();
        PausedRun result = run_paused(pause, seconds, arguments, streams, acts, run);
        if (result != ACTED_LATE)
            return result == ACTED_IN_PAUSE;
    }
    ADD_FAILURE() << "this machine could not act within a hold of 24 s";
    return false;
}

bool act_in_pause(const Pause &pause, const std::vector<std::string> &arguments,
                  const std::string &streams, const std::function<void()> &set_scene,
                  const std::function<void()> &act, ToolRun *run) {
    return act_in_pause(pause, arguments, streams, set_scene,
                        std::vector<std::function<void()>>{act}, run);
}

std::string names_in(const std::string &folder) {
    std::set<std::string> names;
    std::error_code error;
    // The error_code form does not throw, so a missing folder gives an empty list; the set sorts
    // the names so the list, joined by single spaces, is the same on every run.
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    std::string list;
    for (const std::string &name : names)
        list += (list.empty() ? "" : " ") + name;
    return list;
}
