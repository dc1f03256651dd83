// The commit's procedure, the same on every system, run over a folder in
// memory (fake_platform.cpp) in which any one call of the platform fails, or
// at which the run is stopped as by a kill. Wherever it fails or stops, the
// script's name holds its old bytes, or its new ones with the old ones in
// its backup; a run that does not commit says so, one that commits says
// nothing; and the next run finishes what a stopped one left.
#include "fake_platform.h"
#include "script/commit.h"
#include "script/fingerprint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const std::string old_bytes = "<dest>\r\nscale = 1.500000\r\n";
const std::string new_bytes = "<dest>\r\nscale = 1.5\r\n";
const char script_name[] = "a.xml", copy_name[] = "a.xml.new",
           backup_name[] = "a.xml.sdk";

// What stands at the backup's name before the run, and what the run makes of
// it: `committed`, or the one message it says.
struct Start {
    const char *what;
    bool hard_links;
    void (*lay_out)();
    bool committed;
};

void nothing() {}
void empty_claim() {
    fake_put(backup_name, "");
}
void backup_made_as_copy() {
    fake_put(backup_name, old_bytes);
}
void backup_is_the_script() {
    fake.names[backup_name] = fake.names[script_name];
}
void older_backup() {
    fake_put(backup_name, "an older backup\r\n");
}
void another_users_copy() {
    fake_put(backup_name, old_bytes, false);
}

const Start starts[] = {
    {"a drive with hard links, nothing at the backup's name", true, nothing, true},
    {"a drive without hard links, nothing at the backup's name", false, nothing, true},
    {"an empty claim at the backup's name", true, empty_claim, true},
    {"an empty claim, no hard links", false, empty_claim, true},
    {"a backup made as a copy, holding the script's bytes", false, backup_made_as_copy,
     true},
    {"a backup that is the script itself", true, backup_is_the_script, true},
    {"an older backup", true, older_backup, false},
    {"another user's file with the script's bytes", false, another_users_copy, false},
};

// Lays out the script and its complete copy, as a pass leaves them.
void lay_out(const Start &start) {
    fake_reset();
    fake.hard_links = start.hard_links;
    fake_put(script_name, old_bytes);
    start.lay_out();
    fake_put(copy_name, new_bytes);
}

// Runs the commit over the fake folder, as the file pass does once the copy
// is written. Returns whether it committed; a kill is caught.
bool commit() {
    ScriptFile script;
    script_file_init(&script);
    script.folder = 0;
    script.lock = fake_hold(script_name);
    script.size = fake_bytes(script_name).size();
    CommitPlan names;
    strcpy(names.copy, copy_name);
    strcpy(names.backup, backup_name);
    names.copy_made = FileIdentity();
    names.copy_made.part[0] = (uint64_t)fake.names[copy_name]->id;
    // As for a script changed just before the run: the commit reads it again.
    Fingerprint print;
    fingerprint_start(&print);
    fingerprint_add(&print, old_bytes.data(), old_bytes.size());
    names.fingerprinted = 1;
    names.fingerprint = fingerprint_end(&print);
    try {
        return commit_copy(&script, script_name, &names) == 1;
    } catch (const FakeKill &) {
        return false;
    }
}

// No name missing, no byte lost. Returns what is wrong, or "".
std::string whole() {
    if (!fake_has(script_name))
        return "the script's name is missing";
    std::string now = fake_bytes(script_name);
    if (now == old_bytes)
        return "";
    if (now != new_bytes)
        return "the script holds other bytes";
    if (fake_bytes(backup_name) != old_bytes)
        return "the script is rewritten, but its backup does not hold its old bytes";
    return "";
}

// The calls of one run from a start, as they come when nothing fails.
std::vector<std::string> calls_of(const Start &start) {
    lay_out(start);
    commit();
    return fake.trace;
}

std::string named(const Start &start, int call, const std::vector<std::string> &trace) {
    return std::string(start.what) + ", call " + std::to_string(call) + " (" +
           trace[call - 1] + ")";
}

} // namespace

TEST(Commit, CommitsOrSaysWhyFromEveryStart) {
    for (const Start &start : starts) {
        lay_out(start);
        std::string before = fake_bytes(backup_name);
        EXPECT_EQ(commit(), start.committed) << start.what;
        EXPECT_EQ(whole(), "") << start.what;
        EXPECT_EQ(fake.said.empty(), start.committed) << start.what << ": " << fake.said;
        if (start.committed) {
            EXPECT_EQ(fake_bytes(script_name), new_bytes) << start.what;
            EXPECT_FALSE(fake_has(copy_name)) << start.what;
        } else {
            EXPECT_EQ(fake.said, "Unable to create backup \"a.xml.sdk\".\n")
                << start.what;
            EXPECT_EQ(fake_bytes(backup_name), before) << start.what;
            EXPECT_EQ(fake_bytes(copy_name), new_bytes) << start.what;
        }
    }
}

// Any one call fails: a commit goes ahead only where the failure does not
// matter (an attribute not given back), and then says nothing; else the
// script keeps its old bytes and the run says why. A backup the run did not
// make is never touched.
TEST(Commit, AFailureAtAnyCallLeavesTheScriptWholeAndIsReported) {
    for (const Start &start : starts) {
        std::vector<std::string> trace = calls_of(start);
        for (int call = 1; call <= (int)trace.size(); call++) {
            lay_out(start);
            std::string before = fake_bytes(backup_name);
            fake.fail_at = call;
            bool committed = commit();
            std::string where = named(start, call, trace);
            EXPECT_EQ(whole(), "") << where;
            EXPECT_EQ(fake.said.empty(), committed) << where << ": " << fake.said;
            EXPECT_EQ(committed, fake_bytes(script_name) == new_bytes) << where;
            if (!start.committed) {
                EXPECT_EQ(fake_bytes(backup_name), before) << where;
            }
            // A backup left behind by a commit that did not go ahead is the
            // one that was there, or one whose removal failed and was said.
            if (!committed && fake_bytes(backup_name) != before) {
                EXPECT_NE(fake.said.find("Unable to remove backup"), std::string::npos)
                    << where << ": " << fake.said;
            }
        }
    }
}

// The run is stopped at any call; the next run finds the script as it was
// or rewritten, and finishes: silently, but where the stop came while the
// backup was being copied and before its flush, which leaves a part of it
// that no run may take for the backup.
TEST(Commit, TheNextRunFinishesWhereverARunWasStopped) {
    for (const Start &start : starts) {
        if (!start.committed)
            continue;
        std::vector<std::string> trace = calls_of(start);
        // The copied backup's claim and its flush, counted from 1.
        int claim = 0, flush = 0;
        for (int call = 1; call <= (int)trace.size(); call++) {
            if (trace[call - 1] == "create_beside")
                claim = call;
            if (trace[call - 1] == "sync" && claim && !flush)
                flush = call;
        }
        for (int call = 1; call <= (int)trace.size(); call++) {
            lay_out(start);
            fake.kill_at = call;
            commit();
            std::string where = named(start, call, trace);
            ASSERT_EQ(whole(), "") << where << ", after the stop";
            if (fake_bytes(script_name) == new_bytes)
                continue; // committed: the next run finds nothing to change
            // The next run writes its copy afresh and commits it.
            fake.calls = fake.kill_at = 0;
            fake.said.clear();
            fake_put(copy_name, new_bytes);
            bool committed = commit();
            EXPECT_EQ(whole(), "") << where << ", after the next run";
            bool in_window = claim && call > claim && call <= flush;
            if (in_window && !committed) {
                EXPECT_EQ(fake.said, "Unable to create backup \"a.xml.sdk\".\n") << where;
                continue;
            }
            EXPECT_TRUE(committed) << where << ": " << fake.said;
            EXPECT_EQ(fake.said, "") << where;
        }
    }
}
