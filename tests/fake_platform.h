// A folder in memory under the commit's primitives (platform/platform.h),
// linked into the commit's tests in place of a system's: the portable commit
// (script/commit.cpp) runs over it on every system, with any one call made
// to fail, or the run stopped there as by a kill.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

// A file of the fake folder: its bytes, and whether it is a symbolic link
// (whose bytes are then its target).
struct FakeFile {
    int id;
    std::string bytes;
    bool link = false;
    bool owned = true;
};

// Thrown by the call at which the run is stopped.
struct FakeKill {};

struct FakeFolder {
    std::map<std::string, std::shared_ptr<FakeFile>> names;
    bool hard_links = true;
    int calls = 0;                  // primitives called so far
    int fail_at = 0;                // the call (from 1) that fails; 0 for none
    int kill_at = 0;                // the call (from 1) that stops the run; 0 for none
    std::string said;               // what the run wrote on the standard error stream
    std::vector<std::string> trace; // each call's name, in order
};

// The one folder the primitives act on.
extern FakeFolder fake;

// Empties the fake folder and its counters.
void fake_reset();

// Puts a new file with `bytes` at `name`.
void fake_put(const std::string &name, const std::string &bytes, bool owned = true);

// The bytes at `name`, and whether there is something.
bool fake_has(const std::string &name);
std::string fake_bytes(const std::string &name);

// Opens `name` as the pass opens a script: the returned ScriptFile-ready
// handle holds the file read. Returns the handle of the lock.
intptr_t fake_hold(const std::string &name);
