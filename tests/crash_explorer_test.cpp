// The crash explorer: one run of the tool over a small mod is stopped at each
// of its system calls in turn, and the next run is left to finish what it
// finds. On the machine's own drive and on exFAT the tool is killed as it
// enters the call, which then never runs. On XFS the tool is held still just
// after a call (each one that changes a name or flushes, and a sample of the
// others) and the drive is shut down without a flush, as by a power cut; the
// cut right after the tool has exited is tried too. Each drive's sweep prints
// one line: what the next runs made of its points.
//
// Needs strace (and, for the two loop drives, root); the sweeps skip, with
// the reason, where the machine refuses a trace, a loop device or a mount.
#include "loop_drive.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

struct Script {
    std::string name;
    std::string bytes;
};

// A folder's regular files: name to bytes.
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

// The positions (in the clean run's trace, counted from 0) of the calls at
// which a kill may leave a backup that the next run reports: from the call
// after the exclusive create that claims "X.sdk" through the rename of
// "X.new" over "X". A kill injected at a call stops the tool before that
// call runs.
struct Window {
    std::string script;
    size_t first, last;
};

// One sweep's drive and what its clean run left and did.
struct Sweep {
    std::string drive;  // shown in the sweep's line
    std::string folder; // the mod's folder, made afresh for every point
    std::string work;   // traces and streams, on the machine's own drive
    bool sync = false;  // flush the fresh folder to the disk (a power cut follows)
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

} // namespace

// Lines joined by `end`, the last one included.
static std::string lines(std::initializer_list<const char *> each, const char *end) {
    std::string bytes;
    for (const char *line : each)
        bytes += std::string(line) + end;
    return bytes;
}

// Six scripts: five that rules rewrite, one of them some 300 KB, and one that
// no rule touches. What the tool writes fires no rule again, so a second run
// over the rewritten folder changes nothing.
static std::vector<Script> sample_mod() {
    std::string sector = "<?xml version=\"1.0\"?>\r\n<script name=\"Sector\">\r\n"
                         "<data file=\"DATA\\Universe\\sector.ini\">\r\n<section>\r\n";
    for (int i = 0; sector.size() < 300 * 1024; i++) {
        std::string n = std::to_string(i);
        sector += "[Zone]\r\nnickname = zone_" + n + "\r\npos = " + n + ".125000, -" + n +
                  ".750000, 0.000010\r\nsize = 2000.000000\r\n";
    }
    sector += "</section>\r\n</data>\r\n</script>\r\n";
    const char *crlf = "\r\n";
    return {
        {"bridge.xml",
         lines({"<?xml version=\"1.0\"?>", "<script name=\"Bridge\">",
                "<data file=\"DATA\\Universe\\bridge.ini\">", "<section>", "[Bridge]",
                "movie_file = movies\\bridge.wmv", "faction_weight = br_guard, 0.500000",
                "glow = 0.250000, 1.000000", "</section>", "</data>", "</script>"},
               crlf)},
        {"cargo.xml",
         lines({"<script name=\"Cargo\">", "<data file=\"DATA\\Equipment\\market.ini\">",
                "<section>", "[BaseGood]", "base = cg01_base",
                "MarketGood = cg_ore, 0, -1, 0, 0, 1, 1, 1",
                "MarketGood = cg_water, 5, -1, 150, 500, 0, 1",
                "price_variance = 0.150000", "</section>", "</data>", "</script>"},
               crlf)},
        {"crew.xml",
         lines({"<script name=\"Crew\">", "<data file=\"DATA\\Interface\\crew.ini\">",
                "<section>", "[Names]", "pilot = Vasko, 3", "gunner = Oru", "</section>",
                "</data>", "</script>"},
               crlf)},
        {"hull.xml",
         lines({"<script name=\"Hull\">", "<data file=\"DATA\\Ships\\hull.ini\">",
                "<dest>", "[Ship]", "mass = 2500000.000000",
                "camera_offset = 12.000000, 70.000000", "</dest>", "</data>",
                "<data file=\"DATA\\Missions\\mShipProps.ini\">", "<section>",
                "[ShipProps]", "ship = hl_gunboat", "</section>", "</data>", "</script>"},
               crlf)},
        {"sector.xml", sector},
        {"tuning.xml",
         lines({"<script name=\"Tuning\">", "<data file=\"DATA\\Ships\\engines.ini\">",
                "<section>", "[Engine]", "thrust = 2000000.000000",
                "drag = 0.000005, 40.000000", "</section>", "</data>", "</script>"},
               "\n")},
    };
}

static Folder read_folder(const std::string &folder) {
    Folder files;
    for (const fs::directory_entry &entry : fs::directory_iterator(fs::u8path(folder)))
        if (entry.is_regular_file())
            files[entry.path().filename().u8string()] =
                read_file(entry.path().u8string());
    return files;
}

// Flushes the whole file system that holds `folder`.
static bool sync_drive(const std::string &folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool synced = fd >= 0 && syncfs(fd) == 0;
    if (fd >= 0)
        close(fd);
    return synced;
}

// Makes the sweep's folder afresh: the scripts as the user has them.
static void lay_out(const Sweep &sweep) {
    fs::remove_all(fs::u8path(sweep.folder));
    fs::create_directory(fs::u8path(sweep.folder));
    for (const Script &script : sweep.scripts)
        write_file(sweep.folder + "/" + script.name, script.bytes);
    if (sweep.sync) {
        ASSERT_TRUE(sync_drive(sweep.folder)) << sweep.folder;
    }
}

// The run under test takes the quoted pattern, as the README shows it.
static std::string pattern(const Sweep &sweep) {
    return sweep.folder + "/*.xml";
}

// Starts `words` with both its output streams in the file `streams`. A tool
// built with the address sanitizer is told to look for no leaks: that check
// cannot run under a tracer, and its calls would join the run's.
static pid_t start(const std::vector<std::string> &words, const std::string &streams) {
    std::vector<std::string> variables;
    std::string sanitizer = "ASAN_OPTIONS=detect_leaks=0";
    for (char **variable = environ; *variable; variable++) {
        if (strncmp(*variable, "ASAN_OPTIONS=", 13) == 0)
            sanitizer = std::string(*variable) + ":detect_leaks=0";
        else
            variables.push_back(*variable);
    }
    variables.push_back(sanitizer);
    std::vector<char *> argv, envp;
    for (const std::string &word : words)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    for (const std::string &variable : variables)
        envp.push_back(const_cast<char *>(variable.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, streams.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for `pid` to end. One still running after a minute is killed: the
// result is then -1, else the wait status.
static int finish(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return status;
}

// strace, following the tool, with `options`, its trace in `trace`.
static std::vector<std::string> traced(const std::vector<std::string> &options,
                                       const std::string &trace, const Sweep &sweep) {
    std::vector<std::string> words = {"strace", "-f", "-qq", "-o", trace};
    words.insert(words.end(), options.begin(), options.end());
    for (const std::string &word : tool_words())
        words.push_back(word);
    words.push_back(pattern(sweep));
    return words;
}

static std::string base_name(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The quoted arguments of a call as strace shows them, unescaped as far as
// a name needs (the sample's names are plain).
static std::vector<std::string> quoted_names(const std::string &arguments) {
    std::vector<std::string> names;
    for (size_t at = arguments.find('"'); at != std::string::npos;) {
        std::string text;
        size_t end = at + 1;
        for (; end < arguments.size() && arguments[end] != '"'; end++) {
            if (arguments[end] == '\\' && end + 1 < arguments.size())
                end++;
            text += arguments[end];
        }
        names.push_back(base_name(text));
        at = arguments.find('"', end + 1);
    }
    return names;
}

// The calls of a trace written with -f: "PID name(arguments) = result".
// Signals and the tracee's end are no calls.
static std::vector<Call> read_trace(const std::string &path) {
    std::vector<Call> calls;
    std::ifstream trace(path);
    for (std::string line; std::getline(trace, line);) {
        size_t at = line.find_first_not_of("0123456789 ");
        if (at == std::string::npos || line.compare(at, 3, "---") == 0 ||
            line.compare(at, 3, "+++") == 0 || line.compare(at, 4, "<...") == 0)
            continue;
        size_t open = line.find('(', at);
        if (open == std::string::npos)
            continue;
        size_t close = line.rfind(") = ");
        Call call;
        call.name = line.substr(at, open - at);
        call.arguments = line.substr(
            open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
        call.names = quoted_names(call.arguments);
        call.result = -1;
        if (close != std::string::npos && line.compare(close + 4, 1, "?") != 0)
            call.result = std::strtol(line.c_str() + close + 4, nullptr, 10);
        calls.push_back(call);
    }
    return calls;
}

static bool is_open(const Call &call) {
    return call.name == "open" || call.name == "openat" || call.name == "openat2" ||
           call.name == "creat";
}

static bool creates(const Call &call) {
    return call.name == "creat" ||
           (is_open(call) && call.arguments.find("O_CREAT") != std::string::npos);
}

// The claim of a backup: "X.sdk" created exclusively, by its full path or by
// its base name beside a folder descriptor.
static bool claims(const Call &call, const std::string &script) {
    return creates(call) && call.result >= 0 &&
           call.arguments.find("O_EXCL") != std::string::npos && !call.names.empty() &&
           call.names.back() == script + ".sdk";
}

// The commit's last step: "X.new" renamed over "X", or the two traded, by a
// call that succeeded (a trade the drive refuses is followed by a rename).
static bool replaces(const Call &call, const std::string &script) {
    return call.name.rfind("rename", 0) == 0 && call.names.size() == 2 &&
           call.names[0] == script + ".new" && call.names[1] == script &&
           call.result == 0;
}

static std::vector<Window> find_windows(const std::vector<Call> &trace,
                                        const std::vector<Script> &scripts) {
    std::vector<Window> windows;
    for (const Script &script : scripts) {
        size_t claim = std::string::npos;
        for (size_t i = 0; i < trace.size(); i++) {
            if (claims(trace[i], script.name))
                claim = i;
            else if (claim != std::string::npos && replaces(trace[i], script.name)) {
                windows.push_back({script.name, claim + 1, i});
                claim = std::string::npos;
            }
        }
    }
    return windows;
}

// The k-th call of its name in the trace, counted from 1.
static int occurrence(const std::vector<Call> &trace, size_t position) {
    int k = 0;
    for (size_t i = 0; i <= position; i++)
        k += trace[i].name == trace[position].name;
    return k;
}

static std::string point_name(const Sweep &sweep, size_t position) {
    return sweep.trace[position].name + " #" +
           std::to_string(occurrence(sweep.trace, position)) + " (call " +
           std::to_string(position + 1) + " of " + std::to_string(sweep.trace.size()) +
           ")";
}

// Runs the tool over a fresh folder under a full trace, and checks what the
// sweep takes for granted: the clean run is silent, rewrites five scripts
// keeping their bytes as backups, leaves the sixth alone, and a second run
// changes nothing. Skips where the machine refuses the trace.
static void clean_run(Sweep *sweep) {
    ASSERT_TRUE(run_shell("command -v strace"))
        << "strace is missing: apt-get install strace";
    sweep->scripts = sample_mod();
    lay_out(*sweep);
    std::string trace = sweep->work + "/clean.trace", said = sweep->work + "/clean.out";
    int status = finish(start(traced({"-s", "4096"}, trace, *sweep), said));
    std::string output = read_file(said);
    if (output.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "the machine refused to trace the tool: " << output;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    ASSERT_EQ(output, "");
    sweep->trace = read_trace(trace);
    sweep->windows = find_windows(sweep->trace, sweep->scripts);
    sweep->clean = read_folder(sweep->folder);
    Folder expected;
    for (const Script &script : sweep->scripts) {
        expected[script.name] = sweep->clean[script.name];
        bool untouched = script.name == "crew.xml";
        EXPECT_EQ(sweep->clean[script.name] == script.bytes, untouched) << script.name;
        if (!untouched)
            expected[script.name + ".sdk"] = script.bytes;
    }
    ASSERT_EQ(sweep->clean, expected) << "the clean run left other files";
    ToolRun again = run_tool({pattern(*sweep)});
    EXPECT_EQ(again.err, "");
    ASSERT_EQ(read_folder(sweep->folder), sweep->clean)
        << "a second run changed the rewritten scripts";
}

// Whether every script's name is there, and whether every script's bytes are:
// its old ones under its name, or its new ones there with the old ones in its
// backup. Adds what it finds wrong to *what.
static void check_scripts(const Sweep &sweep, const Folder &now, bool *missing,
                          bool *lost, std::string *what) {
    for (const Script &script : sweep.scripts) {
        auto named = now.find(script.name), backup = now.find(script.name + ".sdk");
        bool backed_up = backup != now.end() && backup->second == script.bytes;
        if (named == now.end()) {
            *missing = true;
            *what += " " + script.name + " missing;";
            if (!backed_up) {
                *lost = true;
                *what += " its bytes lost;";
            }
        } else if (named->second != script.bytes &&
                   !(named->second == sweep.clean.at(script.name) && backed_up)) {
            *lost = true;
            *what += " " + script.name + " holds " +
                     std::to_string(named->second.size()) +
                     " bytes, neither its old nor its new ones with a backup;";
        }
    }
}

// Whether a kill at `position` may leave the backup that `message` reports.
static bool in_window(const Sweep &sweep, size_t position, const std::string &message) {
    for (const Window &window : sweep.windows) {
        std::string reported =
            "Unable to create backup \"" + sweep.folder + "/" + window.script + ".sdk\".";
        if (message == reported && position >= window.first && position <= window.last)
            return true;
    }
    return false;
}

// Runs the tool again over what the point left, and counts what it made of
// it. `missing`, `lost` and `earlier` carry what a look before the next run
// (after a power cut) found.
static void judge_next_run(const Sweep &sweep, size_t position, const std::string &point,
                           Tally *tally, bool missing = false, bool lost = false,
                           const std::string &earlier = "") {
    ToolRun next = run_tool({pattern(sweep)});
    Folder now = read_folder(sweep.folder);
    std::string found;
    check_scripts(sweep, now, &missing, &lost, &found);
    tally->tried++;
    tally->missing += missing;
    tally->lost += lost;
    if (next.err.empty()) {
        if (now == sweep.clean)
            tally->silent++;
        else if (!missing && !lost) {
            tally->unfinished++;
            found += " silent, but not the clean run's folder;";
        }
    } else {
        tally->reported++;
        size_t from = 0;
        for (size_t end; (end = next.err.find('\n', from)) != std::string::npos;
             from = end + 1) {
            std::string message = next.err.substr(from, end - from);
            std::string shown = message;
            size_t folder = shown.find(sweep.folder + "/");
            if (folder != std::string::npos)
                shown.replace(folder, sweep.folder.size(), "DIR");
            tally->messages[shown]++;
            if (position == std::string::npos || !in_window(sweep, position, message))
                found += " reported outside the window: " + shown + ";";
        }
    }
    if (!earlier.empty() && !found.empty())
        found = earlier + " after the next run:" + found;
    else if (!earlier.empty())
        found = earlier;
    if (!found.empty())
        tally->faults.push_back(point + ":" + found);
}

static void print_tally(const std::string &drive, const Tally &tally, double seconds,
                        const std::string &more = "") {
    std::string messages;
    for (const auto &message : tally.messages)
        messages += (messages.empty() ? " (" : "; ") + std::to_string(message.second) +
                    "x " + message.first;
    if (!messages.empty())
        messages += ")";
    std::string extra;
    if (tally.unfinished)
        extra += ", " + std::to_string(tally.unfinished) + " silent but unfinished";
    if (tally.not_reached)
        extra += ", " + std::to_string(tally.not_reached) + " not reached";
    std::printf(
        "crash explorer, %s: %d points tried, %d finished silently, %d reported%s, "
        "%d name missing, %d bytes lost%s%s [%.1f s]\n",
        drive.c_str(), tally.tried, tally.silent, tally.reported, messages.c_str(),
        tally.missing, tally.lost, extra.c_str(), more.c_str(), seconds);
    std::fflush(stdout);
}

// What fails a sweep: a name missing, a byte lost, a report outside the
// window, a silent end in another folder than the clean run's.
static void expect_sound(const Tally &tally) {
    std::string faults;
    for (size_t i = 0; i < tally.faults.size() && i < 20; i++)
        faults += "\n  " + tally.faults[i];
    if (tally.faults.size() > 20)
        faults += "\n  ...";
    EXPECT_TRUE(tally.faults.empty())
        << tally.faults.size() << " points failed:" << faults;
    EXPECT_GT(tally.tried - tally.not_reached, 0) << "no point was reached";
}

static double seconds_since(std::chrono::steady_clock::time_point begin) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin)
        .count();
}

// Kills the tool at every call of the clean run, one point at a time.
static void kill_sweep(Sweep *sweep) {
    auto begin = std::chrono::steady_clock::now();
    clean_run(sweep);
    if (testing::Test::HasFatalFailure() || testing::Test::IsSkipped())
        return;
    Tally tally;
    std::string trace = sweep->work + "/point.trace", said = sweep->work + "/point.out";
    for (size_t position = 0; position < sweep->trace.size(); position++) {
        const std::string &call = sweep->trace[position].name;
        std::string when = std::to_string(occurrence(sweep->trace, position));
        lay_out(*sweep);
        if (testing::Test::HasFatalFailure())
            return;
        remove_file(trace);
        int status =
            finish(start(traced({"-e", "trace=" + call, "-e",
                                 "inject=" + call + ":signal=SIGKILL:when=" + when},
                                trace, *sweep),
                         said));
        ASSERT_NE(status, -1) << "the killed run did not end: " << read_file(said);
        std::string point = point_name(*sweep, position);
        // strace meets the tool at the end of its first execve, too late to
        // stop it there: that point leaves the folder as the user made it.
        bool first_exec = position == 0 && call == "execve";
        if (!first_exec &&
            read_file(trace).find("+++ killed by SIGKILL +++") == std::string::npos) {
            tally.not_reached++;
            tally.faults.push_back(point + ": the run ended before the call");
        }
        judge_next_run(*sweep, position, point, &tally);
    }
    print_tally(sweep->drive, tally, seconds_since(begin));
    expect_sound(tally);
}

static bool under_emulator() {
    return std::string(ZURUVAR_RUNNER) != "";
}

TEST(CrashExplorer, EveryKillOnTheMachinesOwnDrive) {
    if (under_emulator())
        GTEST_SKIP() << "the tool runs under an emulator (" ZURUVAR_RUNNER
                        "), whose calls are not the tool's own";
    Sweep sweep;
    sweep.work = scratch_folder("crash_explorer");
    sweep.folder = sweep.work + "/mod";
    std::string type;
    // (The mount table names ext4 as such; the file system's magic number,
    // which stat reads, is that of ext2 and ext3 too.)
    if (!run_shell("findmnt -n -o FSTYPE --target '" + sweep.work + "'", &type))
        run_shell("stat -f -c %T '" + sweep.work + "'", &type);
    sweep.drive = "the machine's own drive (" + type + "), a kill at every call";
    kill_sweep(&sweep);
}

class CrashExplorerExfat : public LoopDrive {
  protected:
    void SetUp() override {
        if (under_emulator())
            GTEST_SKIP() << "the tool runs under an emulator (" ZURUVAR_RUNNER
                            "), whose calls are not the tool's own";
        set_up_drive(exfat_drive);
    }
};

TEST_F(CrashExplorerExfat, EveryKillOnADriveWithoutHardLinks) {
    Sweep sweep;
    sweep.work = scratch_folder("crash_explorer_exfat");
    sweep.folder = drive + "/mod";
    sweep.drive = "exFAT through FUSE, a kill at every call";
    kill_sweep(&sweep);
}

class CrashExplorerXfs : public LoopDrive {
  protected:
    void SetUp() override {
        if (under_emulator())
            GTEST_SKIP() << "the tool runs under an emulator (" ZURUVAR_RUNNER
                            "), whose calls are not the tool's own";
        set_up_drive(xfs_drive);
    }

    // The power cut: the drive shut down with nothing more written, then
    // mounted again, which replays its log as a boot would.
    void cut_power() {
        std::string said;
        ASSERT_TRUE(run_shell("xfs_io -x -c shutdown '" + drive + "'", &said)) << said;
    }
    void remount() {
        ASSERT_TRUE(unmount_drive());
        ASSERT_TRUE(mount_drive());
    }
};

namespace {
// A traced run held still; killed and waited for when it goes out of scope,
// so that the drive can be unmounted on every path.
struct HeldRun {
    pid_t strace = -1, tool = -1;
    ~HeldRun() {
        if (strace <= 0)
            return;
        kill(tool > 0 ? tool : strace, SIGKILL); // strace ends with its tracee
        finish(strace);
    }
};
} // namespace

// The state letter of a process: 'T' stopped, 't' held by its tracer.
static char state_of(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
}

// Waits until the tool stands still after the injected stop, and takes its
// process id from the trace's line of the stop. Returns false when the run
// ended (or hung for a minute) without reaching the call.
static bool wait_until_stopped(HeldRun *run, const std::string &trace) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        int status;
        if (waitpid(run->strace, &status, WNOHANG) == run->strace) {
            run->strace = -1;
            return false;
        }
        std::string traced = read_file(trace);
        size_t stop = traced.find(" --- stopped by SIGSTOP ---");
        if (stop != std::string::npos) {
            size_t line = traced.rfind('\n', stop);
            pid_t tool = (pid_t)std::atol(traced.c_str() +
                                          (line == std::string::npos ? 0 : line + 1));
            char state = state_of(tool);
            if (state == 'T' || state == 't') {
                run->tool = tool;
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Calls after which a power cut may find the names or the data half way:
// those that change a name, those that flush, and the close of a file the
// run created.
static std::vector<bool> name_and_flush_calls(const std::vector<Call> &trace) {
    std::vector<bool> chosen(trace.size(), false);
    std::set<long> created;
    for (size_t i = 0; i < trace.size(); i++) {
        const Call &call = trace[i];
        const std::string &name = call.name;
        if (creates(call) && call.result >= 0) {
            created.insert(call.result);
            chosen[i] = true;
        } else if (name == "close") {
            long fd = std::strtol(call.arguments.c_str(), nullptr, 10);
            chosen[i] = created.erase(fd) > 0;
        } else {
            chosen[i] = name.rfind("rename", 0) == 0 || name.rfind("link", 0) == 0 ||
                        name.rfind("unlink", 0) == 0 || name == "fsync" ||
                        name == "fdatasync" || name == "syncfs" || name == "sync";
        }
    }
    return chosen;
}

// The other calls are sampled, at most this many, evenly over the run: all
// of them in a plain build, half of them in a sanitized one (whose runtime
// adds calls of its own before and after the tool's).
enum { SAMPLED_CALLS = 120 };

TEST_F(CrashExplorerXfs, APowerCutAtEveryNameChangeAndFlush) {
    auto begin = std::chrono::steady_clock::now();
    Sweep sweep;
    sweep.work = scratch_folder("crash_explorer_xfs");
    sweep.folder = drive + "/mod";
    sweep.sync = true;
    clean_run(&sweep);
    if (HasFatalFailure() || IsSkipped())
        return;

    // strace meets the tool at the end of its first execve, too late to stop
    // it there; a stop at exit_group is never seen, as the call does not
    // return: the point after the exit is tried on its own, below.
    std::vector<bool> chosen = name_and_flush_calls(sweep.trace);
    std::vector<bool> stoppable(sweep.trace.size(), true);
    for (size_t i = 0; i < sweep.trace.size(); i++)
        stoppable[i] = !(i == 0 && sweep.trace[i].name == "execve") &&
                       sweep.trace[i].name != "exit_group" &&
                       sweep.trace[i].name != "exit";
    int named = 0, others = 0, sampled = 0;
    for (size_t i = 0; i < sweep.trace.size(); i++) {
        named += chosen[i];
        others += stoppable[i] && !chosen[i];
    }
    int step = others > SAMPLED_CALLS ? others / SAMPLED_CALLS : 1;
    for (size_t i = 0, other = 0; i < sweep.trace.size(); i++) {
        if (stoppable[i] && !chosen[i] && other++ % step == (size_t)step / 2) {
            chosen[i] = true;
            sampled++;
        }
    }
    sweep.drive = "XFS, a power cut after each of " + std::to_string(named) +
                  " calls that change a name or flush, after " + std::to_string(sampled) +
                  " of " + std::to_string(others) + " other calls, and after the exit";

    Tally tally;
    std::string trace = sweep.work + "/point.trace", said = sweep.work + "/point.out";
    for (size_t position = 0; position < sweep.trace.size(); position++) {
        if (!chosen[position])
            continue;
        const std::string &call = sweep.trace[position].name;
        std::string when = std::to_string(occurrence(sweep.trace, position));
        std::string point = point_name(sweep, position);
        lay_out(sweep);
        if (HasFatalFailure())
            return;
        bool stopped;
        {
            HeldRun run;
            remove_file(trace); // an earlier point's stop is not this one's
            run.strace = start(traced({"-e", "trace=" + call, "-e",
                                       "inject=" + call + ":signal=SIGSTOP:when=" + when},
                                      trace, sweep),
                               said);
            ASSERT_GT(run.strace, 0);
            stopped = wait_until_stopped(&run, trace);
            if (stopped)
                cut_power();
        }
        if (HasFatalFailure())
            return;
        if (!stopped) {
            tally.not_reached++;
            tally.faults.push_back(point +
                                   ": the run ended before the call: " + read_file(said));
            sync_drive(sweep.folder);
            cut_power();
        }
        remount();
        if (HasFatalFailure())
            return;
        bool missing = false, lost = false;
        std::string what;
        check_scripts(sweep, read_folder(sweep.folder), &missing, &lost, &what);
        if (!what.empty())
            what = " after the cut:" + what;
        judge_next_run(sweep, std::string::npos, point, &tally, missing, lost, what);
    }

    // The cut right after the tool has exited: every commit of the run must
    // be on the disk.
    lay_out(sweep);
    ToolRun run = run_tool({pattern(sweep)});
    EXPECT_EQ(run.err, "");
    cut_power();
    remount();
    if (HasFatalFailure())
        return;
    Folder now = read_folder(sweep.folder);
    int commits = 0, commits_lost = 0;
    std::string what;
    for (const Script &script : sweep.scripts) {
        if (sweep.clean.at(script.name) == script.bytes)
            continue;
        commits++;
        auto named = now.find(script.name), backup = now.find(script.name + ".sdk");
        if (named == now.end() || named->second != sweep.clean.at(script.name) ||
            backup == now.end() || backup->second != script.bytes) {
            commits_lost++;
            what += " " + script.name +
                    (named == now.end()              ? " missing"
                     : named->second == script.bytes ? " holds its old bytes"
                                                     : " holds other bytes") +
                    (backup == now.end() ? ", no backup;" : ";");
        }
    }
    bool lost = commits_lost > 0;
    if (lost)
        what = " commits lost:" + what;
    judge_next_run(sweep, std::string::npos, "after the tool exited", &tally, false, lost,
                   what);
    print_tally(sweep.drive, tally, seconds_since(begin),
                ", after the exit " + std::to_string(commits_lost) + " of " +
                    std::to_string(commits) + " commits lost");
    expect_sound(tally);
}
