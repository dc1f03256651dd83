/*
 * Builds a sample folder of mod scripts, runs the tool over it once under strace to record its
 * calls, then stops or fails the tool at chosen calls and judges what the next run leaves.
 * clean_run must come first: it fills the Sweep's scripts, trace, windows and clean folder, which
 * find_windows, kill_at, check_scripts, in_window, run_next and judge all read. A window spans a
 * backup's exclusive claim up to the first flush or close of that descriptor, the only stretch
 * where a report of an unmade backup is accepted. judge folds each stopped point and its next run
 * into a Tally, which print_tally shows and expect_sound checks.
 */
#include "crash_explorer.h"

#include "other_user.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Read by start, which copies this environment into the spawned process with its own sanitizer
// setting.
extern char **environ;

namespace fs = std::filesystem;

// Lines joined by `end`, the last one included.
static std::string lines(std::initializer_list<const char *> each, const char *end) {
    std::string bytes;
    for (const char *line : each)
        bytes += std::string(line) + end;
    return bytes;
}

// Six scripts in two mod folders, a and b; most use CRLF line ends, tuning.xml uses LF only.
std::vector<Script> sample_mods() {
    std::string sector = "<?xml version=\"1.0\"?>\r\n<script name=\"Sector\">\r\n"
                         "<data file=\"DATA\\Universe\\sector.ini\">\r\n<section>\r\n";
    // The loop stops on size, not on a count: one [Zone] block per i until the text reaches 300 *
    // 1024 bytes, which makes sector.xml the largest script by far.
    for (int i = 0; sector.size() < 300 * 1024; i++) {
        std::string n = std::to_string(i);
        sector += "[Zone]\r\nnickname = zone_" + n + "\r\npos = " + n + ".125000, -" + n +
                  ".750000, 0.000010\r\nsize = 2000.000000\r\n";
    }
    sector += "</section>\r\n</data>\r\n</script>\r\n";
    const char *crlf = "\r\n";
    return {
        {"a/bridge.xml",
         lines({"<?xml version=\"1.0\"?>", "<script name=\"Bridge\">",
                "<data file=\"DATA\\Universe\\bridge.ini\">", "<section>", "[Bridge]",
                "movie_file = movies\\bridge.wmv", "faction_weight = br_guard, 0.500000",
                "glow = 0.250000, 1.000000", "</section>", "</data>", "</script>"},
               crlf)},
        {"a/cargo.xml",
         lines({"<script name=\"Cargo\">", "<data file=\"DATA\\Equipment\\market.ini\">",
                "<section>", "[BaseGood]", "base = cg01_base",
                "MarketGood = cg_ore, 0, -1, 0, 0, 1, 1, 1",
                "MarketGood = cg_water, 5, -1, 150, 500, 0, 1",
                "price_variance = 0.150000", "</section>", "</data>", "</script>"},
               crlf)},
        {"a/crew.xml",
         lines({"<script name=\"Crew\">", "<data file=\"DATA\\Interface\\crew.ini\">",
                "<section>", "[Names]", "pilot = Vasko, 3", "gunner = Oru", "</section>",
                "</data>", "</script>"},
               crlf)},
        {"b/hull.xml",
         lines({"<script name=\"Hull\">", "<data file=\"DATA\\Ships\\hull.ini\">",
                "<dest>", "[Ship]", "mass = 2500000.000000",
                "camera_offset = 12.000000, 70.000000", "</dest>", "</data>",
                "<data file=\"DATA\\Missions\\mShipProps.ini\">", "<section>",
                "[ShipProps]", "ship = hl_gunboat", "</section>", "</data>", "</script>"},
               crlf)},
        {"b/sector.xml", sector},
        {"b/tuning.xml",
         lines({"<script name=\"Tuning\">", "<data file=\"DATA\\Ships\\engines.ini\">",
                "<section>", "[Engine]", "thrust = 2000000.000000",
                "drag = 0.000005, 40.000000", "</section>", "</data>", "</script>"},
               "\n")},
    };
}

// The regular files below `top`: each one's path below it, to its full path.
static std::map<std::string, fs::path> regular_files(const std::string &top) {
    // Keys are paths relative to `top`, such as "a/bridge.xml"; the map keeps them sorted, and
    // folders are left out.
    std::map<std::string, fs::path> files;
    for (const fs::directory_entry &entry :
         fs::recursive_directory_iterator(fs::u8path(top)))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(fs::u8path(top)).u8string()] =
                entry.path();
    return files;
}

// A Folder here maps each relative path to its bytes, so comparing two of them compares names and
// contents only, not modes or owners.
Folder read_folder(const std::string &top) {
    Folder folder;
    for (const auto &file : regular_files(top))
        folder[file.first] = read_file(file.second.u8string());
    return folder;
}

std::string folder_state(const std::string &top) {
    std::string state;
    // Keyed by device and inode: hard links to one file share a key and so report the same first
    // name.
    std::map<std::pair<dev_t, ino_t>, std::string> first_name;
    for (const auto &file : regular_files(top)) {
        struct stat st;
        if (lstat(file.second.c_str(), &st) != 0)
            continue;
        // A file that vanished between listing and lstat is skipped rather than failing the state.
        std::string bytes = read_file(file.second.u8string());
        // The files come in the order of their paths, so that the first
        // name of a file is the same in every state.
        auto first = first_name.emplace(std::make_pair(st.st_dev, st.st_ino), file.first);
        // One line per file: path, size, hash of bytes, mode, uid:gid, then the first path seen
        // for the same inode.
        state += file.first + " " + std::to_string(bytes.size()) + " " +
                 std::to_string(std::hash<std::string>()(bytes)) + " " +
                 std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                 std::to_string(st.st_gid) + " " + first.first->second + "\n";
    }
    return state;
}

bool sync_drive(const std::string &folder) {
    // syncfs flushes the whole file system holding the folder; false if the open or the flush
    // fails.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool synced = fd >= 0 && syncfs(fd) == 0;
    if (fd >= 0)
        close(fd);
    return synced;
}

// The other user, whose folders these are (see Sweep::other_user).
enum { NOBODY = 65534 };

void lay_out(const Sweep &sweep) {
    // Starts from an empty top folder each time, so nothing from an earlier point survives.
    fs::remove_all(fs::u8path(sweep.top));
    fs::create_directory(fs::u8path(sweep.top));
    for (const Script &script : sweep.scripts) {
        std::string path = sweep.top + "/" + script.path;
        // The mod folder is the path up to its last slash, e.g. top + "/a" for "a/bridge.xml".
        std::string mod = path.substr(0, path.rfind('/'));
        // create_directory is true only when it made the folder, so each mod folder is given to
        // the other user once, with its first script; the scripts stay the test user's files, mode
        // 0644.
        if (fs::create_directory(fs::u8path(mod)) && sweep.other_user) {
            // A failed ASSERT returns from lay_out only; callers check HasFatalFailure.
            ASSERT_EQ(chown(mod.c_str(), NOBODY, NOBODY), 0) << mod;
        }
        write_file(path, script.bytes);
        ASSERT_EQ(chmod(path.c_str(), 0644), 0) << path;
    }
    if (sweep.sync) {
        ASSERT_TRUE(sync_drive(sweep.top)) << sweep.top;
    }
}

std::string pattern(const Sweep &sweep) {
    // One folder level then .xml, so "a/bridge.xml" matches while "a/bridge.xml.sdk" and
    // "a/bridge.xml.new" do not.
    return sweep.top + "/*/*.xml";
}

std::vector<std::string> tool_run(const Sweep &sweep) {
    std::vector<std::string> words = joined(tool_words(), {pattern(sweep)});
    return sweep.other_user ? joined(as_nobody(), words) : words;
}

// strace starts the tool as nobody itself (-u), so that the trace and the
// counts of its injections hold the tool's calls only.
std::vector<std::string> traced(const std::vector<std::string> &options,
                                const std::string &trace, const Sweep &sweep) {
    // -f follows child processes, -qq drops attach and exit notices, -o sends the trace to a file;
    // the caller's options follow, then the tool and its pattern.
    std::vector<std::string> words = {"strace", "-f", "-qq", "-o", trace};
    if (sweep.other_user)
        words = joined(words, {"-u", "nobody"});
    return joined(joined(joined(words, options), tool_words()), {pattern(sweep)});
}

// A tool built with the address sanitizer is told to look for no leaks: that
// check cannot run under a tracer, and its calls would join the run's.
pid_t start(const std::vector<std::string> &words, const std::string &streams) {
    std::vector<std::string> variables;
    std::string sanitizer = "ASAN_OPTIONS=detect_leaks=0";
    // Any existing ASAN_OPTIONS keeps its value with detect_leaks=0 added, e.g.
    // "ASAN_OPTIONS=abort_on_error=1" becomes "ASAN_OPTIONS=abort_on_error=1:detect_leaks=0"; with
    // none, the plain setting is added.
    for (char **variable = environ; *variable; variable++) {
        if (strncmp(*variable, "ASAN_OPTIONS=", 13) == 0)
            sanitizer = std::string(*variable) + ":detect_leaks=0";
        else
            variables.push_back(*variable);
    }
    variables.push_back(sanitizer);
    std::vector<char *> argv, envp;
    // argv and envp point into `words` and `variables`, which outlive the spawn call.
    for (const std::string &word : words)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    for (const std::string &variable : variables)
        envp.push_back(const_cast<char *>(variable.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The streams file is opened, truncated, as descriptor 1 and then copied to 2, so the tool's
    // stdout and stderr land in one file.
    posix_spawn_file_actions_addopen(&actions, 1, streams.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // -1 on a spawn failure, which finish turns into -1 as well.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int finish(pid_t pid) {
    // Start's -1 flows through here, so callers see one value for "did not run or did not end".
    if (pid <= 0)
        return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    // Polls every millisecond; after 60 seconds the process is killed and reaped, and -1 is
    // returned instead of its status.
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
std::vector<Call> read_trace(const std::string &path) {
    std::vector<Call> calls;
    std::ifstream trace(path);
    for (std::string line; std::getline(trace, line);) {
        // With -f each line starts with a pid and padding; `at` is the first character of the
        // call's name.
        size_t at = line.find_first_not_of("0123456789 ");
        if (at == std::string::npos || line.compare(at, 3, "---") == 0 ||
            line.compare(at, 3, "+++") == 0 || line.compare(at, 4, "<...") == 0)
            continue;
        size_t open = line.find('(', at);
        if (open == std::string::npos)
            continue;
        // "...) = 0", the result padded to a column after a short call; a
        // call cut short ("<unfinished ...>") has none.
        size_t equals = line.rfind(" = ");
        size_t close = equals == std::string::npos || equals < open
                           ? std::string::npos
                           : line.find_last_not_of(' ', equals);
        if (close != std::string::npos && line[close] != ')')
            close = std::string::npos;
        Call call;
        call.name = line.substr(at, open - at);
        // An unfinished call keeps everything after '(' as its arguments.
        call.arguments = line.substr(
            open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
        call.names = quoted_names(call.arguments);
        // -1 stands for "no result" ("= ?" or unfinished) and also for any failed call, since
        // strtol reads "-1 ENOENT ..." as -1.
        call.result = -1;
        if (close != std::string::npos && line.compare(equals + 3, 1, "?") != 0)
            call.result = std::strtol(line.c_str() + equals + 3, nullptr, 10);
        calls.push_back(call);
    }
    return calls;
}

static bool is_open(const Call &call) {
    return call.name == "open" || call.name == "openat" || call.name == "openat2" ||
           call.name == "creat";
}

// creat always creates; an open counts only when O_CREAT appears in its flags text.
bool creates(const Call &call) {
    return call.name == "creat" ||
           (is_open(call) && call.arguments.find("O_CREAT") != std::string::npos);
}

// The claim of a backup: "X.sdk" created exclusively, by its full path or by
// its base name beside a folder descriptor.
static bool claims(const Call &call, const std::string &script) {
    // The last quoted name is the path, whether openat gets a full path or a base name beside a
    // folder descriptor; result >= 0 means the exclusive create succeeded.
    return creates(call) && call.result >= 0 &&
           call.arguments.find("O_EXCL") != std::string::npos && !call.names.empty() &&
           call.names.back() == script + ".sdk";
}

// A call on the descriptor `fd`, given as its first argument.
static bool on_descriptor(const Call &call, long fd) {
    // strtol reads the leading number, e.g. "5, ..." matches fd 5; a first argument that is a
    // quoted path never matches.
    return std::strtol(call.arguments.c_str(), nullptr, 10) == fd &&
           !call.arguments.empty() && call.arguments[0] != '"';
}

bool replaces(const Call &call, const std::string &script_path) {
    std::string script = base_name(script_path);
    // Covers rename, renameat and renameat2: exactly two names, "X.new" onto "X", and it
    // succeeded.
    return call.name.rfind("rename", 0) == 0 && call.names.size() == 2 &&
           call.names[0] == script + ".new" && call.names[1] == script &&
           call.result == 0;
}

std::vector<Window> find_windows(const std::vector<Call> &trace,
                                 const std::vector<Script> &scripts) {
    std::vector<Window> windows;
    for (const Script &script : scripts) {
        for (size_t i = 0; i < trace.size(); i++) {
            if (!claims(trace[i], base_name(script.path)))
                continue;
            // The window ends at the first later fsync, fdatasync or close on the claimed
            // descriptor; with none, `end` is trace.size().
            size_t end = i + 1;
            for (; end < trace.size(); end++) {
                const Call &call = trace[end];
                if ((call.name == "fsync" || call.name == "fdatasync" ||
                     call.name == "close") &&
                    on_descriptor(call, trace[i].result))
                    break;
            }
            // Claim and end are indices into the trace, from 0.
            windows.push_back({script.path, i, end});
        }
    }
    return windows;
}

bool leaves_a_mark(const Call &call) {
    // Names are padded with spaces and matched with spaces around them, so "read" does not match
    // inside " readv " or " pread64 ".
    static const char looks[] =
        " access arch_prctl brk clock_gettime close execve faccessat faccessat2 fcntl"
        " fdatasync fgetxattr flistxattr flock fstat fstatfs fsync futex getcwd"
        " getdents64 getegid geteuid getgid getpid getrandom gettid getuid getxattr"
        " lgetxattr listxattr llistxattr lseek lstat madvise mprotect munmap"
        " newfstatat pread64 preadv prlimit64 read readlink readlinkat readv rseq"
        " rt_sigaction rt_sigprocmask sched_yield set_robust_list set_tid_address"
        " stat statfs statx sync syncfs uname ";
    // An exit always counts; failed calls and listed names never do.
    if (call.name == "exit_group" || call.name == "exit")
        return true;
    if (call.result < 0 || strstr(looks, (" " + call.name + " ").c_str()))
        return false;
    // Opens count only when they create or truncate; shared writable mappings are the only mmaps
    // that count; any other call, such as write, rename or unlink, does.
    if (is_open(call))
        return creates(call) || call.arguments.find("O_TRUNC") != std::string::npos;
    if (call.name == "mmap")
        return call.arguments.find("PROT_WRITE") != std::string::npos &&
               call.arguments.find("MAP_SHARED") != std::string::npos;
    return true;
}

int occurrence(const std::vector<Call> &trace, size_t position) {
    // 1-based count of calls with this name up to and including `position`: for open, read, open,
    // position 2 gives 2. This is the `when` that strace's injection counts.
    int k = 0;
    for (size_t i = 0; i <= position; i++)
        k += trace[i].name == trace[position].name;
    return k;
}

std::string point_name(const std::vector<Call> &trace, size_t position) {
    // E.g. "write #3 (call 17 of 240)".
    return trace[position].name + " #" + std::to_string(occurrence(trace, position)) +
           " (call " + std::to_string(position + 1) + " of " +
           std::to_string(trace.size()) + ")";
}

std::string traced_run(const Sweep &sweep, const std::string &name,
                       std::vector<Call> *calls, bool *ended) {
    std::string trace = sweep.work + "/" + name + ".trace";
    std::string said = sweep.work + "/" + name + ".out";
    // -s 4096 shows strings up to 4096 bytes whole, so quoted_names sees full paths.
    int status = finish(start(traced({"-s", "4096"}, trace, sweep), said));
    *ended = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    *calls = read_trace(trace);
    return read_file(said);
}

bool kill_at(const Sweep &sweep, const std::vector<Call> &trace, size_t position,
             std::string *why) {
    const std::string &call = trace[position].name;
    std::string when = std::to_string(occurrence(trace, position));
    std::string traced_calls = sweep.work + "/kill.trace",
                said = sweep.work + "/kill.out";
    // Removing the old trace keeps a stale "killed by SIGKILL" line from being read as this run's.
    remove_file(traced_calls);
    // Only calls with this name are traced, and SIGKILL is injected at their `when`-th occurrence,
    // matching `position` as long as the run repeats the clean one.
    int status = finish(start(traced({"-e", "trace=" + call, "-e",
                                      "inject=" + call + ":signal=SIGKILL:when=" + when},
                                     traced_calls, sweep),
                              said));
    if (status == -1) {
        *why = "the killed run did not end: " + read_file(said);
        return false;
    }
    // strace meets the tool at the end of its first execve, too late to
    // stop it there.
    if (position == 0 && call == "execve")
        return true;
    if (read_file(traced_calls).find("+++ killed by SIGKILL +++") != std::string::npos)
        return true;
    *why = "the run ended before the call: " + read_file(said);
    return false;
}

void clean_run(Sweep *sweep) {
    // Order matters: laying out, the traced clean run, then windows and the clean folder, which
    // every later point compares against.
    ASSERT_TRUE(run_shell("command -v strace"))
        << "strace is missing: apt-get install strace";
    sweep->scripts = sample_mods();
    lay_out(*sweep);
    // lay_out's ASSERTs return only from lay_out, so their failure is checked here.
    if (testing::Test::HasFatalFailure())
        return;
    bool ended;
    std::string output = traced_run(*sweep, "clean", &sweep->trace, &ended);
    // Output naming ptrace means strace could not attach, which skips the test instead of failing
    // it.
    if (output.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "the machine refused to trace the tool: " << output;
    ASSERT_TRUE(ended) << output;
    ASSERT_EQ(output, "");
    sweep->windows = find_windows(sweep->trace, sweep->scripts);
    sweep->clean = read_folder(sweep->top);
    Folder expected;
    for (const Script &script : sweep->scripts) {
        // The expected folder takes each script's bytes from the clean run itself, so the
        // comparison checks which names exist and what the backups hold.
        expected[script.path] = sweep->clean[script.path];
        // crew.xml alone must come out byte for byte unchanged and without a backup; every other
        // script must change and gain a ".sdk" with its old bytes.
        bool untouched = script.path == "a/crew.xml";
        EXPECT_EQ(sweep->clean[script.path] == script.bytes, untouched) << script.path;
        if (!untouched)
            expected[script.path + ".sdk"] = script.bytes;
    }
    ASSERT_EQ(sweep->clean, expected) << "the clean run left other files";
    std::string said = sweep->work + "/again.out";
    // An untraced second run must say nothing and leave the folder exactly as the clean run did.
    finish(start(tool_run(*sweep), said));
    EXPECT_EQ(read_file(said), "");
    ASSERT_EQ(read_folder(sweep->top), sweep->clean)
        << "a second run changed the rewritten scripts";
}

void check_scripts(const Sweep &sweep, const Folder &now, bool *missing, bool *lost,
                   std::string *what, const std::string &skip) {
    // The flags are only ever set, never cleared, so the caller starts them false; `skip` leaves
    // one script out.
    for (const Script &script : sweep.scripts) {
        if (script.path == skip)
            continue;
        auto named = now.find(script.path), backup = now.find(script.path + ".sdk");
        bool backed_up = backup != now.end() && backup->second == script.bytes;
        // A missing name counts as lost too unless the backup holds the script's old bytes.
        if (named == now.end()) {
            *missing = true;
            *what += " " + script.path + " missing;";
            if (!backed_up) {
                *lost = true;
                *what += " its bytes lost;";
            }
        } else if (named->second != script.bytes &&
                   !(named->second == sweep.clean.at(script.path) && backed_up)) {
            *lost = true;
            *what += " " + script.path + " holds " +
                     std::to_string(named->second.size()) +
                     " bytes, neither its old nor its new ones with a backup";
            if (backup != now.end())
                *what += " (its backup holds " + std::to_string(backup->second.size()) +
                         " of " + std::to_string(script.bytes.size()) + " bytes)";
            *what += ";";
        }
    }
}

std::string shown(const Sweep &sweep, const std::string &text) {
    std::string shown = text;
    // Only the top part is replaced and the slash kept: "/tmp/x/a/b.xml" becomes "DIR/a/b.xml".
    for (size_t at; (at = shown.find(sweep.top + "/")) != std::string::npos;)
        shown.replace(at, sweep.top.size(), "DIR");
    return shown;
}

// Whether a stop may leave the backup that `message` reports: a kill after
// the claim ran and before the flush did, or a cut after the claim and
// before the flush.
static bool in_window(const Sweep &sweep, const std::vector<Stop> &stops,
                      const std::string &message) {
    for (const Stop &stop : stops) {
        for (const Window &window : *stop.windows) {
            std::string reported = "Unable to create backup \"" + sweep.top + "/" +
                                   window.script + ".sdk\".";
            // The bounds differ by stop kind: with claim at 40 and flush at 90, a kill at 41..90
            // qualifies, a cut at 40..89.
            bool inside =
                stop.cut ? window.claim <= stop.position && stop.position < window.flush
                         : window.claim < stop.position && stop.position <= window.flush;
            // The message must match exactly, full top path included.
            if (message == reported && inside)
                return true;
        }
    }
    return false;
}

NextRun run_next(const Sweep &sweep) {
    std::string said = sweep.work + "/next.out";
    // An untraced run, judged by its exit, its output and the folder it leaves.
    int status = finish(start(tool_run(sweep), said));
    NextRun next;
    next.err = read_file(said);
    next.ended = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    Folder now = read_folder(sweep.top);
    check_scripts(sweep, now, &next.missing, &next.lost, &next.what);
    // True only when names and bytes equal the clean run's folder exactly.
    next.clean = now == sweep.clean;
    return next;
}

void judge(const Sweep &sweep, const NextRun &next, const std::vector<Stop> &stops,
           const std::string &point, Tally *tally, bool missing, bool lost,
           const std::string &earlier) {
    std::string found = next.ended ? "" : " the next run did not end well;";
    found += next.what;
    // The stop's own findings are merged with the next run's, so a point counts as missing or lost
    // if either saw it.
    missing = missing || next.missing;
    lost = lost || next.lost;
    tally->tried++;
    tally->missing += missing;
    tally->lost += lost;
    if (next.err.empty()) {
        if (next.clean)
            tally->silent++;
        else if (!missing && !lost) {
            tally->unfinished++;
            found += " silent, but not the clean run's folder;";
        }
    } else {
        tally->reported++;
        size_t from = 0;
        // Each output line is tallied in its shown form and is a fault unless some stop's window
        // accepts it.
        for (size_t end; (end = next.err.find('\n', from)) != std::string::npos;
             from = end + 1) {
            std::string message = next.err.substr(from, end - from);
            tally->messages[shown(sweep, message)]++;
            if (!in_window(sweep, stops, message))
                found += " reported outside the window: " + shown(sweep, message) + ";";
        }
    }
    // Earlier findings lead, e.g. "earlier after the next run: found".
    if (!earlier.empty() && !found.empty())
        found = earlier + " after the next run:" + found;
    else if (!earlier.empty())
        found = earlier;
    if (!found.empty())
        tally->faults.push_back(point + ":" + found);
}

void judge_next_run(const Sweep &sweep, const std::vector<Stop> &stops,
                    const std::string &point, Tally *tally, bool missing, bool lost,
                    const std::string &earlier) {
    judge(sweep, run_next(sweep), stops, point, tally, missing, lost, earlier);
}

void print_tally(const std::string &drive, const Tally &tally, double seconds,
                 const std::string &more) {
    std::string messages;
    // Grouped messages follow the map's text order, e.g. " (3x DIR/...; 1x ...)".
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
    if (!tally.faults.empty())
        extra += ", " + std::to_string(tally.faults.size()) + " points failed";
    std::printf(
        "crash explorer, %s: %d points tried, %d finished silently, %d reported%s, "
        "%d name missing, %d bytes lost%s%s [%.1f s]\n",
        drive.c_str(), tally.tried, tally.silent, tally.reported, messages.c_str(),
        tally.missing, tally.lost, extra.c_str(), more.c_str(), seconds);
    std::fflush(stdout);
}

void expect_sound(const Tally &tally) {
    std::string faults;
    // At most 20 faults are listed, with "..." when more exist.
    for (size_t i = 0; i < tally.faults.size() && i < 20; i++)
        faults += "\n  " + tally.faults[i];
    if (tally.faults.size() > 20)
        faults += "\n  ...";
    EXPECT_TRUE(tally.faults.empty())
        << tally.faults.size() << " points failed:" << faults;
    // Points never reached do not count, so a sweep that reached none fails.
    EXPECT_GT(tally.tried - tally.not_reached, 0) << "no point was reached";
}

double seconds_since(std::chrono::steady_clock::time_point begin) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin)
        .count();
}

HeldRun::~HeldRun() {
    // Only a started strace is cleaned up; wait_until_stopped sets it to -1 once strace has
    // already ended.
    if (strace <= 0)
        return;
    // The tool is killed when known, else strace itself; finish then reaps strace.
    kill(tool > 0 ? tool : strace, SIGKILL); // strace ends with its tracee
    finish(strace);
}

// The state letter of a process: 'T' stopped, 't' held by its tracer.
static char state_of(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself hold ')', so the last one is used; the state letter
    // follows it and a space, else '?'.
    size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
}

bool wait_until_stopped(HeldRun *run, const std::string &trace, int count) {
    const std::string stopped = " --- stopped by SIGSTOP ---";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        int status;
        // An ended strace is reaped here and marked, so the destructor does not kill or wait for
        // it again.
        if (waitpid(run->strace, &status, WNOHANG) == run->strace) {
            run->strace = -1;
            return false;
        }
        std::string traced = read_file(trace);
        size_t stop = std::string::npos;
        for (int seen = 0; seen < count; seen++) {
            // Each search starts past the previous hit, so this finds the count-th "stopped by
            // SIGSTOP" line.
            stop = traced.find(stopped, stop == std::string::npos ? 0 : stop + 1);
            if (stop == std::string::npos)
                break;
        }
        if (stop != std::string::npos) {
            size_t line = traced.rfind('\n', stop);
            // The pid that heads that trace line names the stopped process.
            pid_t tool = (pid_t)std::atol(traced.c_str() +
                                          (line == std::string::npos ? 0 : line + 1));
            char state = state_of(tool);
            // The trace line alone is not enough: the process must also show as stopped in /proc
            // before it is taken as the tool.
            if (state == 'T' || state == 't') {
                run->tool = tool;
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
