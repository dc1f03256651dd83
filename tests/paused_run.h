// Runs of the tool as another program meets them: started in a process
// group of their own, bounded in time, and held at chosen system calls
// (strace's delay injection) while a test acts on their files. POSIX only.
#pragma once

#include "test_support.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start);

// A process started as the leader of a process group of its own. Whatever
// the group still runs when the guard goes (a test that failed, a run that
// did not end in time) is killed, and the leader reaped.
struct Started {
    pid_t pid = -1;
    Started() = default;
    Started(const Started &) = delete;
    Started &operator=(const Started &) = delete;
    ~Started() {
        stop();
    }
    void stop();
};

// Starts `words`, its output and error streams in the files "out" and "err"
// of `streams`. Returns whether it started.
bool start(Started *process, std::vector<std::string> words, const std::string &streams);

// Waits up to `seconds` for the process to end. Returns its exit status, or
// -1 (it is killed then) when it did not end in time or a signal ended it.
int wait_for(Started *process, double seconds);

// Runs `words` to its end, for at most `seconds`: its exit status (-1 where
// it did not end in time) and its streams, kept in `streams`.
ToolRun run_limited(const std::vector<std::string> &words, const std::string &streams,
                    double seconds);

// The tool over `arguments` under strace with `options`, its trace (strings
// in full) in the file `trace`.
std::vector<std::string> traced(const std::string &trace,
                                const std::vector<std::string> &options,
                                const std::vector<std::string> &arguments);

// The lines of a trace that show a call of one of `calls` (comma-separated);
// the last one may show only the call's start.
std::vector<std::string> calls_in(const std::string &trace, const std::string &calls);

// Counted among all of the tool's calls of `call` in a run over `arguments`:
// the number of the first one whose trace line `matches`, or 0 where none
// does. (The tool's loader and the runtime make calls of their own.)
int number_of_call(const std::string &call, bool (*matches)(const std::string &),
                   const std::vector<std::string> &arguments, const std::string &streams);

// Where a traced run is held: from the nth call of `calls` (one system call,
// or several, each counted alone) on, one call for each act, held once it
// has run or, `before`, before it runs.
struct Pause {
    std::string calls;
    int nth;
    bool before;
};

// Runs the tool over `arguments` under strace, held for `seconds` at each of
// the calls `pause` names, calls act() once the hold has begun, and for a
// later act, the later hold, until act() ends within the hold. The scene is
// set afresh by set_scene() before each try, with ever longer holds. Returns
// whether every act ended within its hold; else (with a failure) the run
// never held, never ended, or the machine was too slow. The run's exit
// status and streams are left in *run, its trace in `streams`/trace.
bool act_in_pause(const Pause &pause, const std::vector<std::string> &arguments,
                  const std::string &streams, const std::function<void()> &set_scene,
                  const std::vector<std::function<void()>> &acts, ToolRun *run);
bool act_in_pause(const Pause &pause, const std::vector<std::string> &arguments,
                  const std::string &streams, const std::function<void()> &set_scene,
                  const std::function<void()> &act, ToolRun *run);

// The names in a folder, sorted, with a space between.
std::string names_in(const std::string &folder);
