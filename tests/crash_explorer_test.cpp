// The crash explorer: one run of the tool over two small mod folders is
// stopped at each of its system calls in turn, and the next run is left to
// finish what it finds. On the machine's own drive and on exFAT the tool is
// killed as it enters the call, which then never runs; on the machine's own
// drive the run that finishes each state a kill left is killed in turn too.
// On XFS the tool is held still just after a call (each one that changes a
// name or flushes, and a sample of the others) and the drive is shut down
// without a flush, as by a power cut; cuts right after the tool has exited
// are tried too. As root the backup is a second link of the script; run as
// another user over root's scripts, it is a copy, as on exFAT. An editor's
// save just before the trade of names is made, the run killed right after
// the trade. Each sweep prints one line: what the next runs made of its
// points.
//
// Needs strace (and, for the two loop drives and the other user, root); the
// sweeps skip, with the reason, where the machine refuses a trace, a loop
// device, a mount or the other user.
#include "crash_explorer.h"
#include "loop_drive.h"
#include "other_user.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <vector>

using Clock = std::chrono::steady_clock;

static bool under_emulator() {
    return std::string(ZURUVAR_RUNNER) != "";
}

static const char emulated[] = "the tool runs under an emulator (" ZURUVAR_RUNNER
                               "), whose calls are not the tool's own";

// Where the machine cannot run the tool as nobody, or lets nobody link root's
// scripts (fs.protected_hardlinks off), the sweep has no copied backup to
// stop in: it says so. Checked before the clean run and after it.
static std::string other_user_refused() {
    return refusal(NEED_NOBODY | NEED_TRACER);
}

static std::string backups_not_copied(const Sweep &sweep) {
    if (sweep.windows.size() == 5)
        return "";
    return "nobody's run made " + std::to_string(sweep.windows.size()) +
           " of its 5 backups as copies (fs.protected_hardlinks is off?)";
}

// The machine's own drive, shown as the mount table names it (the file
// system's magic number, which stat reads, is that of ext2 and ext3 too).
static std::string own_drive(const std::string &folder) {
    std::string type;
    if (!run_shell("findmnt -n -o FSTYPE --target '" + folder + "'", &type))
        run_shell("stat -f -c %T '" + folder + "'", &type);
    return "the machine's own drive (" + type + ")";
}

static const char *runner(const Sweep &sweep) {
    return sweep.other_user ? ", nobody over root's scripts (copied backups)" : "";
}

// Sets a sweep up on the machine's own drive, in a scratch folder `name` of
// its own, as root or as nobody; skips where the machine refuses either.
// `what` ends the sweep's line.
static void on_own_drive(Sweep *sweep, const char *name, bool other_user,
                         const char *what) {
    if (under_emulator())
        GTEST_SKIP() << emulated;
    std::string why = other_user ? other_user_refused() : "";
    if (!why.empty())
        GTEST_SKIP() << why;
    sweep->work = scratch_folder(name);
    sweep->top = sweep->work + "/mods";
    sweep->other_user = other_user;
    sweep->drive = own_drive(sweep->work) + runner(*sweep) + what;
}

// Kills the tool at every call of the clean run, one point at a time.
static void kill_sweep(Sweep *sweep) {
    auto begin = Clock::now();
    clean_run(sweep);
    if (testing::Test::HasFatalFailure() || testing::Test::IsSkipped())
        return;
    std::string copies = sweep->other_user ? backups_not_copied(*sweep) : "";
    if (!copies.empty())
        GTEST_SKIP() << copies;
    Tally tally;
    for (size_t position = 0; position < sweep->trace.size(); position++) {
        lay_out(*sweep);
        if (testing::Test::HasFatalFailure())
            return;
        std::string point = point_name(sweep->trace, position), why;
        if (!kill_at(*sweep, sweep->trace, position, &why)) {
            tally.not_reached++;
            tally.faults.push_back(point + ": " + why);
        }
        judge_next_run(*sweep, {{&sweep->trace, &sweep->windows, position, false}}, point,
                       &tally);
    }
    print_tally(sweep->drive, tally, seconds_since(begin));
    expect_sound(tally);
}

TEST(CrashExplorer, EveryKillOnTheMachinesOwnDrive) {
    Sweep sweep;
    on_own_drive(&sweep, "crash_explorer", false, ", a kill at every call");
    if (!IsSkipped())
        kill_sweep(&sweep);
}

TEST(CrashExplorer, EveryKillWhereTheBackupIsACopy) {
    Sweep sweep;
    on_own_drive(&sweep, "crash_explorer_other_user", true, ", a kill at every call");
    if (!IsSkipped())
        kill_sweep(&sweep);
}

// The kills of the run that finishes a state are tried at most this many
// times in all, spread evenly over the states and their calls.
enum { FINISHING_KILLS = 600 };

// The positions of a trace's calls that leave a mark (see leaves_a_mark).
static std::vector<size_t> marks(const std::vector<Call> &trace) {
    std::vector<size_t> positions;
    for (size_t i = 0; i < trace.size(); i++)
        if (leaves_a_mark(trace[i]))
            positions.push_back(i);
    return positions;
}

// Each distinct state that a first kill leaves (but the folder as the user
// made it, whose finishing run is the clean one) is finished by a run that
// is itself killed at each of its calls in turn, and a third run then
// finishes what that one left. A report is allowed where either kill stopped
// a run in a backup's window. Only the calls that leave a mark are tried: a
// kill at another leaves what one at the next such call does. A state met
// again is not run a third time: the third run's outcome is judged anew
// against the kills that left it this time.
static void finishing_run_sweep(Sweep *sweep) {
    auto begin = Clock::now();
    clean_run(sweep);
    if (testing::Test::HasFatalFailure() || testing::Test::IsSkipped())
        return;
    std::string copies = sweep->other_user ? backups_not_copied(*sweep) : "";
    if (!copies.empty())
        GTEST_SKIP() << copies;
    lay_out(*sweep);
    std::set<std::string> states = {folder_state(sweep->top)};
    struct Finish {
        size_t first; // the first kill that leaves the state
        std::vector<Call> trace;
        std::vector<Window> windows;
        std::vector<size_t> marks;
    };
    std::vector<Finish> finishes;
    for (size_t position : marks(sweep->trace)) {
        lay_out(*sweep);
        if (testing::Test::HasFatalFailure())
            return;
        std::string why;
        if (!kill_at(*sweep, sweep->trace, position, &why))
            continue; // the kill sweep reports it
        if (states.insert(folder_state(sweep->top)).second)
            finishes.push_back({position, {}, {}, {}});
    }
    size_t calls = 0, marked = 0;
    for (Finish &finish : finishes) {
        lay_out(*sweep);
        std::string why;
        ASSERT_TRUE(kill_at(*sweep, sweep->trace, finish.first, &why)) << why;
        bool ended;
        std::string said = traced_run(*sweep, "finish", &finish.trace, &ended);
        ASSERT_TRUE(ended) << said;
        finish.windows = find_windows(finish.trace, sweep->scripts);
        finish.marks = marks(finish.trace);
        calls += finish.trace.size();
        marked += finish.marks.size();
    }
    size_t step = (marked + FINISHING_KILLS - 1) / FINISHING_KILLS;
    size_t index = 0;
    Tally tally;
    std::map<std::string, NextRun> judged;
    for (const Finish &finish : finishes) {
        for (size_t position : finish.marks) {
            if (index++ % step != step / 2)
                continue;
            lay_out(*sweep);
            if (testing::Test::HasFatalFailure())
                return;
            std::string point = point_name(sweep->trace, finish.first) + ", then " +
                                point_name(finish.trace, position),
                        why;
            if (!kill_at(*sweep, sweep->trace, finish.first, &why) ||
                !kill_at(*sweep, finish.trace, position, &why)) {
                tally.not_reached++;
                tally.faults.push_back(point + ": " + why);
            }
            std::string state = folder_state(sweep->top);
            auto next = judged.find(state);
            if (next == judged.end())
                next = judged.emplace(state, run_next(*sweep)).first;
            judge(*sweep, next->second,
                  {{&sweep->trace, &sweep->windows, finish.first, false},
                   {&finish.trace, &finish.windows, position, false}},
                  point, &tally);
        }
    }
    std::string how =
        step == 1 ? "each" : "one in " + std::to_string(step) + " (evenly, in order)";
    print_tally(sweep->drive + ", the run that finishes each of the " +
                    std::to_string(finishes.size()) +
                    " states first kills leave killed at " + how + " of its " +
                    std::to_string(marked) + " calls that leave a mark (of " +
                    std::to_string(calls) + " calls), " + std::to_string(judged.size()) +
                    " distinct states finished by a third run",
                tally, seconds_since(begin));
    expect_sound(tally);
}

TEST(CrashExplorer, KillsOfTheRunThatFinishes) {
    Sweep sweep;
    on_own_drive(&sweep, "crash_explorer_finishing", false, "");
    if (!IsSkipped())
        finishing_run_sweep(&sweep);
}

TEST(CrashExplorer, KillsOfTheRunThatFinishesWhereTheBackupIsACopy) {
    Sweep sweep;
    on_own_drive(&sweep, "crash_explorer_finishing_other_user", true, "");
    if (!IsSkipped())
        finishing_run_sweep(&sweep);
}

// The call that trades the names of "X.new" and "X", where the drive trades
// them; the trace's size where it does not.
static size_t trade_of(const Sweep &sweep, const Script &script) {
    for (size_t i = 1; i < sweep.trace.size(); i++)
        if (replaces(sweep.trace[i], script.path) &&
            sweep.trace[i].arguments.find("RENAME_EXCHANGE") != std::string::npos)
            return i;
    return sweep.trace.size();
}

// An editor saves a script (a new file renamed over it) while the run is
// held just before it trades the names of its copy and the script; the
// trade then moves the editor's file to "X.new", and the run is killed right
// after the trade, before its check could trade the names back. The next run
// must keep the save, at the script's name or at "X.new" (reporting that it
// cannot create "X.new"), and lose nothing else.
static void editor_sweep(Sweep *sweep) {
    auto begin = Clock::now();
    clean_run(sweep);
    if (testing::Test::HasFatalFailure() || testing::Test::IsSkipped())
        return;
    Tally tally;
    std::string trace = sweep->work + "/editor.trace", said = sweep->work + "/editor.out";
    for (const Script &script : sweep->scripts) {
        size_t trade = trade_of(*sweep, script);
        if (trade == sweep->trace.size())
            continue;
        const std::string &before = sweep->trace[trade - 1].name,
                          &traded = sweep->trace[trade].name;
        ASSERT_NE(before, traded) << "two calls of one name are not held apart";
        std::string path = sweep->top + "/" + script.path;
        std::string edit = script.bytes + "<!-- saved by an editor -->\r\n";
        std::string point =
            "a save before " + point_name(sweep->trace, trade) + ", a kill after it";
        lay_out(*sweep);
        if (testing::Test::HasFatalFailure())
            return;
        bool stopped;
        {
            HeldRun run;
            remove_file(trace);
            std::string held_before = "inject=" + before + ":signal=SIGSTOP:when=" +
                                      std::to_string(occurrence(sweep->trace, trade - 1));
            std::string held_after = "inject=" + traded + ":signal=SIGSTOP:when=" +
                                     std::to_string(occurrence(sweep->trace, trade));
            run.strace = start(traced({"-e", "trace=" + before + "," + traded, "-e",
                                       held_before, "-e", held_after},
                                      trace, *sweep),
                               said);
            ASSERT_GT(run.strace, 0);
            stopped = wait_until_stopped(&run, trace, 1);
            if (stopped) {
                // The editor keeps the script's mode, whatever the umask.
                write_file(path + ".saving", edit);
                ASSERT_EQ(chmod((path + ".saving").c_str(), 0644), 0);
                ASSERT_EQ(rename((path + ".saving").c_str(), path.c_str()), 0);
                kill(run.tool, SIGCONT);
                stopped = wait_until_stopped(&run, trace, 2);
            }
        } // the run is killed here, held just after the trade
        if (!stopped) {
            tally.not_reached++;
            tally.faults.push_back(point +
                                   ": the run ended before the call: " + read_file(said));
        }
        int status = finish(start(tool_run(*sweep), said));
        std::string err = read_file(said);
        Folder now = read_folder(sweep->top);
        bool missing = false, lost = false;
        std::string found;
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            found += " the next run did not end well;";
        check_scripts(*sweep, now, &missing, &lost, &found, script.path);
        bool at_name = now.count(script.path) && now.at(script.path) == edit;
        bool aside =
            now.count(script.path + ".new") && now.at(script.path + ".new") == edit;
        if (!at_name && !aside) {
            lost = true;
            found += " the editor's save is lost;";
        }
        std::string expected = "Unable to create file \"" + path + ".new\".";
        size_t from = 0;
        bool told = false;
        for (size_t end; (end = err.find('\n', from)) != std::string::npos;
             from = end + 1) {
            std::string message = err.substr(from, end - from);
            tally.messages[shown(*sweep, message)]++;
            if (message == expected)
                told = true;
            else
                found += " reported: " + shown(*sweep, message) + ";";
        }
        if (aside && !at_name && !told)
            found += " the save stands aside at " + script.path + ".new, unreported;";
        tally.tried++;
        tally.missing += missing;
        tally.lost += lost;
        if (err.empty())
            tally.silent++;
        else
            tally.reported++;
        if (!found.empty())
            tally.faults.push_back(point + ":" + found);
    }
    if (tally.tried == 0)
        GTEST_SKIP() << "this drive trades no names: " << sweep->drive;
    print_tally(sweep->drive, tally, seconds_since(begin));
    expect_sound(tally);
}

static const char editor_sweep_line[] =
    ", an editor's save just before each trade, a kill right after it";

TEST(CrashExplorer, AnEditorsSaveBeforeTheTradeOutlivesAKillAfterIt) {
    Sweep sweep;
    on_own_drive(&sweep, "crash_explorer_editor", false, editor_sweep_line);
    if (!IsSkipped())
        editor_sweep(&sweep);
}

TEST(CrashExplorer, AnEditorsSaveBeforeTheTradeOutlivesAKillWhereTheBackupIsACopy) {
    Sweep sweep;
    on_own_drive(&sweep, "crash_explorer_editor_other_user", true, editor_sweep_line);
    if (!IsSkipped())
        editor_sweep(&sweep);
}

class CrashExplorerExfat : public LoopDrive {
  protected:
    void SetUp() override {
        if (under_emulator())
            GTEST_SKIP() << emulated;
        set_up_drive(exfat_drive);
    }
};

TEST_F(CrashExplorerExfat, EveryKillOnADriveWithoutHardLinks) {
    Sweep sweep;
    sweep.work = scratch_folder("crash_explorer_exfat");
    sweep.top = drive + "/mods";
    sweep.drive = "exFAT through FUSE, a kill at every call";
    kill_sweep(&sweep);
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

// The cut right after the tool has exited is tried this many times: every
// commit of the run must be on the disk each time.
enum { CUTS_AFTER_EXIT = 5 };

class CrashExplorerXfs : public LoopDrive {
  protected:
    void SetUp() override {
        if (under_emulator())
            GTEST_SKIP() << emulated;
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

    void power_cut_sweep(Sweep *sweep);
    void cuts_after_exit(const Sweep &sweep, Tally *tally, std::string *more);
};

// Cuts the power right after a complete run, CUTS_AFTER_EXIT times, and
// says in *more how many commits the cuts lost.
void CrashExplorerXfs::cuts_after_exit(const Sweep &sweep, Tally *tally,
                                       std::string *more) {
    int commits = 0, commits_lost = 0;
    for (int cut = 1; cut <= CUTS_AFTER_EXIT; cut++) {
        lay_out(sweep);
        std::string said = sweep.work + "/whole.out";
        finish(start(tool_run(sweep), said));
        EXPECT_EQ(read_file(said), "");
        cut_power();
        remount();
        if (HasFatalFailure())
            return;
        Folder now = read_folder(sweep.top);
        std::string what;
        bool lost = false;
        for (const Script &script : sweep.scripts) {
            if (sweep.clean.at(script.path) == script.bytes)
                continue;
            commits++;
            auto named = now.find(script.path), backup = now.find(script.path + ".sdk");
            if (named == now.end() || named->second != sweep.clean.at(script.path) ||
                backup == now.end() || backup->second != script.bytes) {
                commits_lost++;
                lost = true;
                what += " " + script.path +
                        (named == now.end()              ? " missing"
                         : named->second == script.bytes ? " holds its old bytes"
                                                         : " holds other bytes") +
                        (backup == now.end() ? ", no backup;" : ";");
            }
        }
        if (lost)
            what = " commits lost:" + what;
        judge_next_run(sweep, {}, "cut " + std::to_string(cut) + " after the tool exited",
                       tally, false, lost, what);
    }
    *more = ", after the exit (" + std::to_string(CUTS_AFTER_EXIT) + " cuts) " +
            std::to_string(commits_lost) + " of " + std::to_string(commits) +
            " commits lost";
}

void CrashExplorerXfs::power_cut_sweep(Sweep *sweep) {
    auto begin = Clock::now();
    sweep->sync = true;
    clean_run(sweep);
    if (HasFatalFailure() || IsSkipped())
        return;
    std::string copies = sweep->other_user ? backups_not_copied(*sweep) : "";
    if (!copies.empty())
        GTEST_SKIP() << copies;
    const std::vector<Call> &calls = sweep->trace;

    // strace meets the tool at the end of its first execve, too late to stop
    // it there; a stop at exit_group is never seen, as the call does not
    // return: the points after the exit are tried on their own, below.
    std::vector<bool> chosen = name_and_flush_calls(calls);
    std::vector<bool> stoppable(calls.size(), true);
    for (size_t i = 0; i < calls.size(); i++)
        stoppable[i] = !(i == 0 && calls[i].name == "execve") &&
                       calls[i].name != "exit_group" && calls[i].name != "exit";
    int named = 0, others = 0, sampled = 0;
    for (size_t i = 0; i < calls.size(); i++) {
        named += chosen[i];
        others += stoppable[i] && !chosen[i];
    }
    int step = others > SAMPLED_CALLS ? others / SAMPLED_CALLS : 1;
    for (size_t i = 0, other = 0; i < calls.size(); i++) {
        if (stoppable[i] && !chosen[i] && other++ % step == (size_t)step / 2) {
            chosen[i] = true;
            sampled++;
        }
    }
    sweep->drive += ", a power cut after each of " + std::to_string(named) +
                    " calls that change a name or flush, after " +
                    std::to_string(sampled) + " of " + std::to_string(others) +
                    " other calls, and after the exit";

    Tally tally;
    std::string trace = sweep->work + "/point.trace", said = sweep->work + "/point.out";
    for (size_t position = 0; position < calls.size(); position++) {
        if (!chosen[position])
            continue;
        const std::string &call = calls[position].name;
        std::string when = std::to_string(occurrence(calls, position));
        std::string point = point_name(calls, position);
        lay_out(*sweep);
        if (HasFatalFailure())
            return;
        bool stopped;
        {
            HeldRun run;
            remove_file(trace); // an earlier point's stop is not this one's
            run.strace = start(traced({"-e", "trace=" + call, "-e",
                                       "inject=" + call + ":signal=SIGSTOP:when=" + when},
                                      trace, *sweep),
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
            sync_drive(sweep->top);
            cut_power();
        }
        remount();
        if (HasFatalFailure())
            return;
        bool missing = false, lost = false;
        std::string what;
        check_scripts(*sweep, read_folder(sweep->top), &missing, &lost, &what);
        if (!what.empty())
            what = " after the cut:" + what;
        std::vector<Stop> stops;
        if (stopped)
            stops.push_back({&sweep->trace, &sweep->windows, position, true});
        judge_next_run(*sweep, stops, point, &tally, missing, lost, what);
    }
    std::string more;
    cuts_after_exit(*sweep, &tally, &more);
    if (HasFatalFailure())
        return;
    print_tally(sweep->drive, tally, seconds_since(begin), more);
    expect_sound(tally);
}

TEST_F(CrashExplorerXfs, APowerCutAtEveryNameChangeAndFlush) {
    Sweep sweep;
    sweep.work = scratch_folder("crash_explorer_xfs");
    sweep.top = drive + "/mods";
    sweep.drive = "XFS";
    power_cut_sweep(&sweep);
}

TEST_F(CrashExplorerXfs, APowerCutWhereTheBackupIsACopy) {
    std::string why = other_user_refused();
    if (!why.empty())
        GTEST_SKIP() << why;
    Sweep sweep;
    sweep.work = scratch_folder("crash_explorer_xfs_other_user");
    sweep.top = drive + "/mods";
    sweep.other_user = true;
    sweep.drive = std::string("XFS") + runner(sweep);
    power_cut_sweep(&sweep);
}
