// Helpers shared by the tests: capturing what a rule writes, scratch folders,
// and running the built tool.
#pragma once

#include "text/line.h"
#include "text/output.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Starts `out` on a new file at `path`, written from its first byte. Returns
// whether the file could be created.
bool output_open_new(Output *out, const std::string &path);

// What a function wrote to a stream, with its return value.
struct Written {
    std::string bytes;
    int result;
};

// Calls fn(output) and collects what it wrote, with fn's result.
Written write_through(const std::function<int(Output *)> &fn);

// Calls fn(line over `input`, output) and collects what it wrote. The line is
// held in a heap buffer of exactly its length, so a read past it is caught
// by the address sanitizer.
Written write_line_through(int (*fn)(Line, Output *), const std::string &input);

// One row of a table of line rule cases.
struct LineCase {
    const char *input;
    const char *output;
    int result;
};

// Runs every row through fn and expects its output bytes and its result.
void expect_line_cases(int (*fn)(Line, Output *), const LineCase *cases, size_t count);

template <size_t N>
void expect_line_cases(int (*fn)(Line, Output *), const LineCase (&cases)[N]) {
    expect_line_cases(fn, cases, N);
}

// Calls scan_script over `input` (not empty) and collects what it wrote.
Written scan_through(const std::string &input);

// A fresh, empty folder for one test; its path ends without a separator.
// Paths in the tests are UTF-8, as the tool's own names are.
std::string scratch_folder(const std::string &name);

void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
void remove_file(const std::string &path);

// The result of one run of the built tool.
struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the tool with the given arguments, each quoted for the shell.
ToolRun run_tool(const std::vector<std::string> &arguments);

// What starts the built tool: the emulator's words, if the tests run under
// one, then the program. As argument words, and quoted for the shell.
std::vector<std::string> tool_words();
std::string tool_command();

// The text a standard stream of the tool carries: on Windows a console
// program's lines end in CR LF.
std::string stream_text(const std::string &text);

#ifdef _WIN32
// The SID of the user this process runs as, in its text form ("" where the
// system does not tell).
std::string runner_sid();
#endif

#ifndef _WIN32
// Runs a shell command, its error stream joined to its output. Stores that
// output, without its last line feed, in *out (if given); returns whether
// the command exited 0.
bool run_shell(const std::string &command, std::string *out = nullptr);
#endif
