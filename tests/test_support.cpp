/*
 * These are test helpers that point an Output at a fresh file in a scratch folder, run the code
 * under test against it, then close the file and read its bytes back for comparison. capture()
 * opens that file and collect() closes and reads it, and write_through, write_line_through and
 * scan_through each wrap one such pair. The scratch root is named after the process id and removed
 * by a global test environment once all tests end. run_tool builds a shell command from
 * tool_words, sends both standard streams to files in the test's folder, and reads them back.
 */
#include "test_support.h"

#include "platform/platform.h"
#include "script/scanner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#ifdef _WIN32
#include <process.h>
#include <windows.h>

#include <sddl.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

// An output to a file of this test's own, read back once closed.
struct CapturedOutput {
    std::string path;
    std::unique_ptr<Output> out;
};

// Every call empties the folder named after the current test, so a capture must be collected
// before the next one in the same test starts.
static CapturedOutput capture() {
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    CapturedOutput captured{scratch_folder(std::string("output_") + test->name()) +
                                "/out",
                            std::unique_ptr<Output>(new Output)};
    // EXPECT rather than ASSERT because this function returns a value. A failed open is recorded,
    // and the test goes on.
    EXPECT_TRUE(output_open_new(captured.out.get(), captured.path));
    return captured;
}

static std::string collect(CapturedOutput &captured) {
    EXPECT_TRUE(output_close(captured.out.get()));
    return read_file(captured.path);
}

bool output_open_new(Output *out, const std::string &path) {
    output_start(out, platform_create_new(path.c_str()), 0);
    // Reports failure when platform_create_new gave no handle.
    return out->handle != PLATFORM_NO_HANDLE;
}

Written write_through(const std::function<int(Output *)> &fn) {
    CapturedOutput captured = capture();
    int result = fn(captured.out.get());
    return Written{collect(captured), result};
}

Written write_line_through(int (*fn)(Line, Output *), const std::string &input) {
    CapturedOutput captured = capture();
    std::unique_ptr<char[]> exact(new char[input.size() + 1]);
    input.copy(exact.get(), input.size());
    int result = fn(Line{exact.get(), input.size()}, captured.out.get());
    return Written{collect(captured), result};
}

void expect_line_cases(int (*fn)(Line, Output *), const LineCase *cases, size_t count) {
    for (size_t i = 0; i < count; i++) {
        Written w = write_line_through(fn, cases[i].input);
        EXPECT_EQ(w.bytes, cases[i].output) << "input: " << cases[i].input;
        EXPECT_EQ(w.result, cases[i].result) << "input: " << cases[i].input;
    }
}

Written scan_through(const std::string &input) {
    CapturedOutput captured = capture();
    // The buffer holds exactly the script's bytes, so a read past its end falls outside the
    // allocation, where the address sanitizer can report it.
    std::unique_ptr<char[]> exact(new char[input.size()]);
    input.copy(exact.get(), input.size());
    int result = scan_script(exact.get(), input.size(), captured.out.get());
    return Written{collect(captured), result};
}

// Each test process has a scratch root of its own, so that two runs of the
// suite at once (a plain and a sanitizer build, say) never share a script;
// it is removed when the process's tests end.
static fs::path scratch_root() {
#ifdef _WIN32
    long id = (long)_getpid();
#else
    long id = (long)getpid();
#endif
    // For example, process 4242 gets TempDir()/zuruvar-tests-4242.
    return fs::path(testing::TempDir()) / ("zuruvar-tests-" + std::to_string(id));
}

namespace {
struct ScratchCleanup : testing::Environment {
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_root(), ignored);
    }
};
} // namespace

// Registering the environment during static initialisation makes its TearDown run once, after
// every test in the process.
static testing::Environment *const scratch_cleanup =
    testing::AddGlobalTestEnvironment(new ScratchCleanup);

std::string scratch_folder(const std::string &name) {
    fs::path folder = scratch_root() / fs::u8path(name);
    // Clearing the folder first means a test never sees files from an earlier run. These calls
    // throw on failure instead of returning an error.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder.u8string();
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream file(fs::u8path(path), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), (std::streamsize)bytes.size());
    ASSERT_TRUE(file.good()) << path;
}

std::string read_file(const std::string &path) {
    std::ifstream file(fs::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file),
                       std::istreambuf_iterator<char>());
}

bool file_exists(const std::string &path) {
    std::error_code error;
    // symlink_status makes a dangling symlink count as present. An error yields a status that
    // reads as absent.
    return fs::exists(fs::symlink_status(fs::u8path(path), error));
}

void remove_file(const std::string &path) {
    std::error_code ignored;
    fs::remove(fs::u8path(path), ignored);
}

std::vector<std::string> tool_words() {
    std::vector<std::string> words;
    // The runner text is split on whitespace. If it is empty, the program path is the only word.
    std::istringstream runner(ZURUVAR_RUNNER);
    for (std::string word; runner >> word;)
        words.push_back(word);
    words.push_back(ZURUVAR_EXE);
    return words;
}

std::string tool_command() {
    std::string command;
    for (const std::string &word : tool_words())
        command += (command.empty() ? "\"" : " \"") + word + "\"";
    return command;
}

// An argument between double quotes. On Windows backslashes are doubled
// before the closing quote, which they would otherwise take for a quote of
// the argument's own.
static std::string quoted(std::string argument) {
#ifdef _WIN32
    size_t backslashes = argument.size() - argument.find_last_not_of('\\') - 1;
    argument.append(backslashes, '\\');
#endif
    return "\"" + argument + "\"";
}

ToolRun run_tool(const std::vector<std::string> &arguments) {
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    std::string folder = scratch_folder(std::string("streams_") + test->name());
    std::string out = folder + "/out.txt";
    std::string err = folder + "/err.txt";
    std::string command = tool_command();
    for (const std::string &argument : arguments)
        command += " " + quoted(argument);
    // The streams go to files and are read back only after the command has finished.
    command += " >\"" + out + "\" 2>\"" + err + "\"";
#ifdef _WIN32
    command = "\"" + command + "\""; // cmd drops the outer quotes
    // The UTF-8 command is widened so that _wsystem passes non-ASCII file names intact.
    int status = _wsystem(fs::u8path(command).wstring().c_str()); // names may be Unicode
#else
    int status = std::system(command.c_str());
#endif
#ifndef _WIN32
    // On POSIX, system returns a wait status, which is reduced to the exit code here. A status of
    // -1, or a run ended by a signal, keeps the raw value.
    if (status != -1 && WIFEXITED(status))
        status = WEXITSTATUS(status);
#endif
    return ToolRun{status, read_file(out), read_file(err)};
}

std::string stream_text(const std::string &text) {
#ifdef _WIN32
    std::string crlf;
    for (char c : text) {
        // Each LF gets a CR in front of it, so "a\nb" becomes "a\r\nb".
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    return crlf;
#else
    return text;
#endif
}

#ifndef _WIN32
bool run_shell(const std::string &command, std::string *out) {
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return false;
    std::string said;
    char chunk[512];
    size_t n;
    // The pipe is read to its end before pclose, so the command is not left blocked on a full
    // pipe.
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        said.append(chunk, n);
    if (!said.empty() && said.back() == '\n')
        said.pop_back();
    if (out)
        *out = said;
    // pclose returns the wait status, which is zero only for a normal exit with code 0.
    return pclose(pipe) == 0;
}
#endif

#ifdef _WIN32
// The SID of the user this process runs as, in its text form.
std::string runner_sid() {
    HANDLE token;
    union {
        TOKEN_USER user;
        // TOKEN_USER points at a SID of variable length stored after it. The union gives room for
        // the largest possible SID.
        unsigned char room[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } runner;
    DWORD size = 0;
    char *text = nullptr;
    std::string sid;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        if (GetTokenInformation(token, TokenUser, &runner, sizeof runner, &size) &&
            ConvertSidToStringSidA(runner.user.User.Sid, &text))
            sid = text;
        CloseHandle(token);
    }
    // The text is freed here, after being copied into sid.
    LocalFree(text);
    return sid;
}
#endif
