// The crash explorer's machinery: the sample mods, runs of the tool killed or
// held at a chosen system call (strace's fault injection), and the judgement
// of what the next run makes of the state such a run leaves. The sweeps that
// use it are in crash_explorer_test.cpp.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// A script of the sample, by its path below the sweep's top folder
// ("a/bridge.xml"). Base names differ across the mod folders, as the trace
// shows calls by the name in the folder.
struct Script {
    std::string path;
    std::string bytes;
};

// The regular files below a top folder: path below it to bytes.
typedef std::map<std::string, std::string> Folder;

// One line of a trace: a system call, its arguments as strace shows them,
// the base names of its quoted arguments, and what it returned (-1 for a
// failure, or when the tracee never came back from it).
struct Call {
    std::string name;
    std::string arguments;
    std::vector<std::string> names;
    long result;
};

// Where in a trace a script's backup is a copy not yet on the disk: from the
// exclusive create that claims "X.sdk" (`claim`) to the flush of that
// descriptor (`flush`; its close, where the run flushes none). Only a run
// stopped in there may leave a backup that the next run reports.
struct Window {
    std::string script; // the script's path below the top folder
    size_t claim, flush;
};

// A run stopped at `position` of `trace`: killed as it entered the call,
// which then never ran, or held just after it while the power was cut.
struct Stop {
    const std::vector<Call> *trace;
    const std::vector<Window> *windows;
    size_t position;
    bool cut;
};

// One sweep: its drive, who runs the tool, and what its clean run left and
// did.
struct Sweep {
    std::string drive; // shown in the sweep's line
    std::string top;   // holds the mod folders, made afresh for every point
    std::string work;  // traces and streams, on the machine's own drive
    bool sync = false; // flush the fresh folders to the disk (a power cut follows)
    // The tool runs as nobody over root's scripts, in mod folders nobody
    // owns: the system refuses nobody a second link to a file he neither
    // owns nor may write (fs.protected_hardlinks), so each backup is a copy.
    bool other_user = false;
    std::vector<Script> scripts;
    Folder clean;
    std::vector<Call> trace;
    std::vector<Window> windows;
};

// What the next runs made of a sweep's points.
struct Tally {
    int tried = 0, silent = 0, reported = 0, missing = 0, lost = 0;
    int unfinished = 0;  // silent, nothing lost, yet not the clean run's folder
    int not_reached = 0; // the run ended before the call was reached
    std::map<std::string, int> messages;
    std::vector<std::string> faults;
};

// Two mod folders, "a" and "b", of three scripts each: five that rules
// rewrite, one of them some 300 KB, and one that no rule touches. What the
// tool writes fires no rule again, so a second run changes nothing.
std::vector<Script> sample_mods();

Folder read_folder(const std::string &top);

// What a later run could tell apart in the files below `top`: their paths,
// bytes, and which of them are one file. Two states of one key are the same
// to the tool.
std::string folder_state(const std::string &top);

// Flushes the whole file system that holds `folder`.
bool sync_drive(const std::string &folder);

// Makes the sweep's mod folders afresh: the scripts as the user has them.
void lay_out(const Sweep &sweep);

// The quoted pattern over both mod folders, as the README shows it.
std::string pattern(const Sweep &sweep);

// The tool over the sweep's pattern, as the sweep's runner.
std::vector<std::string> tool_run(const Sweep &sweep);

// strace, following the tool run as the sweep's runner, with `options`, its
// trace in the file `trace`.
std::vector<std::string> traced(const std::vector<std::string> &options,
                                const std::string &trace, const Sweep &sweep);

// Starts `words` with both its output streams in the file `streams`.
pid_t start(const std::vector<std::string> &words, const std::string &streams);

// Waits for `pid` to end. One still running after a minute is killed: the
// result is then -1, else the wait status.
int finish(pid_t pid);

std::vector<Call> read_trace(const std::string &path);
std::vector<Window> find_windows(const std::vector<Call> &trace,
                                 const std::vector<Script> &scripts);

// Whether the call created a file, and whether it is the trade of "X.new"
// and "X" (or the rename of the one over the other) that took effect.
bool creates(const Call &call);
bool replaces(const Call &call, const std::string &script_path);

// Whether a call may change what a later run finds: a name, bytes, an owner,
// a mode, an attribute. A kill at any other call leaves what a kill at the
// next call that may does. A call that failed changed nothing; a flush
// changes nothing a later run sees (a power cut is another matter), nor does
// a lock, which goes with its process. The exit counts: a kill there leaves
// the run's end.
bool leaves_a_mark(const Call &call);

// The k-th call of its name in the trace, counted from 1: what strace's
// injection counts.
int occurrence(const std::vector<Call> &trace, size_t position);

// "name #k (call i of n)".
std::string point_name(const std::vector<Call> &trace, size_t position);

// Runs the tool once under a full trace, its calls in *calls. Returns what it
// said; sets *ended when it exited 0.
std::string traced_run(const Sweep &sweep, const std::string &name,
                       std::vector<Call> *calls, bool *ended);

// Kills a run of the tool as it enters call `position` of `trace` (a run of
// the same folder state). Returns false, with the reason in *why, when the
// run ended before it reached the call; the first execve, which strace
// meets too late to stop, counts as reached.
bool kill_at(const Sweep &sweep, const std::vector<Call> &trace, size_t position,
             std::string *why);

// Runs the tool over a fresh folder under a full trace, and checks what the
// sweep takes for granted: the clean run is silent, rewrites five scripts
// keeping their bytes as backups, leaves the sixth alone, and a second run
// changes nothing. Skips where the machine refuses the trace.
void clean_run(Sweep *sweep);

// Whether every script's name is there, and whether every script's bytes
// are: its old ones under its name, or its new ones there with the old ones
// in its backup. Adds what it finds wrong to *what. A script named in `skip`
// is left out.
void check_scripts(const Sweep &sweep, const Folder &now, bool *missing, bool *lost,
                   std::string *what, const std::string &skip = "");

// `text` with the sweep's top folder shown as "DIR".
std::string shown(const Sweep &sweep, const std::string &text);

// What the next run said and left: whether it exited 0, its messages, and
// what check_scripts found in the folder after it.
struct NextRun {
    std::string err;
    bool ended = false, missing = false, lost = false;
    bool clean = false; // the clean run's folder
    std::string what;
};

NextRun run_next(const Sweep &sweep);

// Counts what the next run made of what `stops` left: a name missing, a byte
// lost, a report that none of the stops allows, a silent end in another
// folder than the clean run's. `missing`, `lost` and `earlier` carry what a
// look before the next run (after a power cut) found.
void judge(const Sweep &sweep, const NextRun &next, const std::vector<Stop> &stops,
           const std::string &point, Tally *tally, bool missing = false,
           bool lost = false, const std::string &earlier = "");

// Runs the tool again over what `stops` left, and judges what it made of it.
void judge_next_run(const Sweep &sweep, const std::vector<Stop> &stops,
                    const std::string &point, Tally *tally, bool missing = false,
                    bool lost = false, const std::string &earlier = "");

// The sweep's one line: "crash explorer, DRIVE: N points tried, ...".
void print_tally(const std::string &drive, const Tally &tally, double seconds,
                 const std::string &more = "");

// Fails the test on any fault a point found, or when no point was reached.
void expect_sound(const Tally &tally);

double seconds_since(std::chrono::steady_clock::time_point begin);

// A traced run held still; killed and waited for when it goes out of scope,
// so that a drive can be unmounted on every path.
struct HeldRun {
    pid_t strace = -1, tool = -1;
    ~HeldRun();
};

// Waits until the tool stands still after its `count`-th injected stop, and
// takes its process id from the trace. Returns false when the run ended (or
// hung for a minute) without reaching it.
bool wait_until_stopped(HeldRun *run, const std::string &trace, int count = 1);
