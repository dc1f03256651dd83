#include "cli/version.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <regex>

namespace fs = std::filesystem;

// The version and the date are the build's (cli/version.h): the project's
// version and the last commit's date.
static const std::string usage =
    "zuruvar - mod script patcher, by the zuruvar developers "
    "<zuruvar@users.noreply.example.org>\n"
    "Version " ZURUVAR_VERSION ", " ZURUVAR_DATE "\n"
    "https://zuruvar.example.org/\n"
    "\n"
    "Patch a mod's script files for VORN compatibility.\n"
    "\n"
    "zuruvar mods\\mod\\*.xml\n"
    "\n"
    "The original script has \".sdk\" appended.\n";

static const std::string script_bytes = "<dest>\r\nscale = 1.500000\r\n";

// What the build filled in reads as a version and a day: a template left
// unfilled, or a date spelt another way, would show here.
TEST(CommandLine, TheUsageNamesAVersionAndADay) {
    EXPECT_TRUE(std::regex_match(ZURUVAR_VERSION, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")))
        << ZURUVAR_VERSION;
    EXPECT_TRUE(std::regex_match(
        ZURUVAR_DATE,
        std::regex("([1-9]|[12][0-9]|3[01]) (January|February|March|April|May|"
                   "June|July|August|September|October|November|December) "
                   "[0-9]{4}")))
        << ZURUVAR_DATE;
}

TEST(CommandLine, HelpRequestsPrintTheUsageAndTouchNothing) {
    std::string script = scratch_folder("help") + "/a.xml";
    write_file(script, script_bytes);
    const std::vector<std::string> calls[] = {
        {},
        {"-?", script},
        {"/?", script},
        {"/?x", script},
        {"-?anything"},
        {"--help", script},
    };
    for (const std::vector<std::string> &arguments : calls) {
        ToolRun run = run_tool(arguments);
        EXPECT_EQ(run.out, stream_text(usage)) << arguments.size();
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file(script), script_bytes);
    }
}

// A request for help is never taken for a pattern: "-?" asks for help even
// where the current folder holds a file that it would match.
TEST(CommandLine, AHelpRequestIsNeverExpanded) {
    std::string folder = scratch_folder("help_matches");
    write_file(folder + "/-a", script_bytes);
    write_file(folder + "/-ab", script_bytes);
    fs::path was = fs::current_path();
    fs::current_path(fs::u8path(folder));
    for (const char *request : {"-?", "-??"}) {
        ToolRun run = run_tool({request, "-a"});
        EXPECT_EQ(run.out, stream_text(usage)) << request;
        EXPECT_EQ(run.err, "");
    }
    fs::current_path(was);
    EXPECT_EQ(read_file(folder + "/-a"), script_bytes);
    EXPECT_EQ(read_file(folder + "/-ab"), script_bytes);
}

// Only the first argument as it was typed asks for help: a pattern that
// expands to a file named like a request for help patches, and says nothing.
TEST(CommandLine, AFileNamedLikeAHelpRequestIsOnlyAName) {
    std::string folder = scratch_folder("help_named");
    const std::string plain = "<dest>\r\nname = Alpha\r\n"; // no rule touches it
    write_file(folder + "/--help", plain);
    write_file(folder + "/a.xml", script_bytes);
    fs::path was = fs::current_path();
    fs::current_path(fs::u8path(folder));
    ToolRun run = run_tool({"*"});
    fs::current_path(was);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(folder + "/a.xml"), "<dest>\r\nscale = 1.5\r\n");
    EXPECT_EQ(read_file(folder + "/a.xml.sdk"), script_bytes);
    EXPECT_EQ(read_file(folder + "/--help"), plain);
    EXPECT_FALSE(file_exists(folder + "/--help.sdk"));
}

TEST(CommandLine, OtherArgumentsAreScriptNames) {
    std::string script = scratch_folder("not_help") + "/a.xml";
    const char *names[] = {"--HELP", "--helpme", "-help", "/", "-"};
    for (const char *name : names) {
        write_file(script, script_bytes);
        ToolRun run = run_tool({name, script, "/?"});
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, stream_text(std::string("Unable to open \"") + name +
                                       "\".\nUnable to open \"/?\".\n"));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file(script), "<dest>\r\nscale = 1.5\r\n") << name;
        remove_file(script + ".sdk");
    }
}

TEST(CommandLine, ExpandsWildcardsThatNameNoFile) {
    std::string folder = scratch_folder("wildcards");
    write_file(folder + "/b.xml", script_bytes);
    write_file(folder + "/a.xml", "<dest>\r\nx = 2.000000\r\n");
    write_file(folder + "/c.txt", script_bytes);
    ToolRun run = run_tool({folder + "/*.xml", folder + "/?.none"});
    EXPECT_EQ(run.err, stream_text("Unable to open \"" + folder + "/?.none\".\n"));
    EXPECT_EQ(read_file(folder + "/a.xml"), "<dest>\r\nx = 2\r\n");
    EXPECT_EQ(read_file(folder + "/b.xml"), "<dest>\r\nscale = 1.5\r\n");
    EXPECT_EQ(read_file(folder + "/c.txt"), script_bytes);
}

// Names beyond ASCII, reached through a pattern and given one by one; a
// missing one is named in the message by its UTF-8 bytes.
TEST(CommandLine, TakesUnicodeNames) {
    std::string folder = scratch_folder("unicode");
    const std::string names[] = {u8"Дмитрий.xml", u8"船.xml", "plain.xml"};
    const std::string rewritten = "<dest>\r\nscale = 1.5\r\n";
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{folder + "/*.xml"},
          std::vector<std::string>{folder + "/" + names[0], folder + "/" + names[1],
                                   folder + "/" + names[2]}}) {
        for (const std::string &name : names) {
            write_file(folder + "/" + name, script_bytes);
            remove_file(folder + "/" + name + ".sdk");
        }
        ToolRun run = run_tool(arguments);
        EXPECT_EQ(run.err, "") << arguments[0];
        for (const std::string &name : names) {
            EXPECT_EQ(read_file(folder + "/" + name), rewritten) << name;
            EXPECT_EQ(read_file(folder + "/" + name + ".sdk"), script_bytes) << name;
        }
    }
    std::string missing = folder + u8"/Ничто.xml";
    ToolRun run = run_tool({missing});
    EXPECT_EQ(run.err, stream_text("Unable to open \"" + missing + "\".\n"));
}

// `path`, written with '/', spelled with `separator` instead.
static std::string spelled(std::string path, char separator) {
    for (char &c : path)
        if (c == '/')
            c = separator;
    return path;
}

// The separators a pattern may use here: Windows takes '\' and '/' alike.
#ifdef _WIN32
static const char separators[] = {'\\', '/'};
#else
static const char separators[] = {'/'};
#endif

// A wildcard may stand in any part of a pattern, so that one call patches
// every mod; only folders lead on to the next part. The same tree gives the
// same matches, in the same order, on every system, whichever separator the
// pattern uses: mod folders with a space, brackets or a Unicode name, "a"
// beside "a1", a file in the mods folder, a folder named like a script, a
// hidden folder, and scripts outside the mods folder. Each case lists the
// names the pattern reaches, in order, and what is said for them.
TEST(CommandLine, ExpandsWildcardsInEveryPartOfAPattern) {
    const std::string bytes = "<dest>\r\nv = 1.500000\r\n";
    const std::string updated = "<dest>\r\nv = 2.500000\r\n"; // a mod's update
    const std::string scripts[] = {"mods/My Mod/a b.xml", "mods/Other/c.xml",
                                   u8"mods/Другой/d.xml", "mods/[HD] Ships/s.xml",
                                   "mods/a/x.xml",        "mods/a1/x.xml",
                                   "extra/e.xml",         "dots/p.xml",
                                   "dots/in/i.xml",       "dots/in/.h/h.xml"};
    const std::string exponential = "mods/*a*a*a*a*a*a*a*a*a*a*a*a*b/*.xml";
    struct Case {
        std::string pattern;
        std::vector<std::string> reached; // in order
        std::vector<std::string> said;    // the names reported "Unable to open"
    } cases[] = {
        {"mods/*/*.xml",
         {"mods/My Mod/a b.xml", "mods/Other/c.xml", "mods/Other/sub.xml",
          "mods/[HD] Ships/s.xml", "mods/a/x.xml", "mods/a1/x.xml",
          u8"mods/Другой/d.xml"},
         {"mods/Other/sub.xml"}},
        {"mods/O*/c.xml", {"mods/Other/c.xml"}, {}},
        {"*/*/?.xml",
         {"dots/in/i.xml", "mods/Other/c.xml", "mods/[HD] Ships/s.xml", "mods/a/x.xml",
          "mods/a1/x.xml", u8"mods/Другой/d.xml"},
         {}},
        // The order part by part: "a" before "a1", whatever the separator.
        {"mods/a*/x.xml", {"mods/a/x.xml", "mods/a1/x.xml"}, {}},
        // Brackets are no wildcards; '?' stands for one character, not a byte.
        {"mods/[HD] Ships/*.xml", {"mods/[HD] Ships/s.xml"}, {}},
        {u8"mods/?ругой/?.xml", {u8"mods/Другой/d.xml"}, {}},
        // "." and ".." are never matched, also where a part starts with '.'.
        {"dots/in/.*/*.xml", {"dots/in/.h/h.xml"}, {}},
        {"extra/.?", {}, {"extra/.?"}},
        // A trailing separator asks for folders, after a literal part or not.
        {"mods/*/c.xml/", {}, {"mods/*/c.xml/"}},
        {"mods/*/sub.xml/", {"mods/Other/sub.xml/"}, {"mods/Other/sub.xml/"}},
        {"mods/O*/", {"mods/Other/"}, {"mods/Other/"}},
        {"mods/*.txt/", {}, {"mods/*.txt/"}},
        {"mods/*/nothing.xml", {}, {"mods/*/nothing.xml"}},
        {"mods/*.txt/*.xml", {}, {"mods/*.txt/*.xml"}}, // notes.txt is a file
        {exponential, {}, {exponential}},               // against 60 times "a"
    };
    for (const Case &c : cases) {
        for (char separator : separators) {
            std::string folder = scratch_folder("every_part");
            for (const std::string &name :
                 {std::string("mods/My Mod"), std::string("mods/Other/sub.xml"),
                  std::string(u8"mods/Другой"), std::string("mods/[HD] Ships"),
                  std::string("mods/a"), std::string("mods/a1"), std::string("extra"),
                  std::string("dots/in/.h"), std::string("mods/") + std::string(60, 'a')})
                fs::create_directories(fs::u8path(folder + "/" + name));
            write_file(folder + "/mods/notes.txt", bytes);
            for (const std::string &script : scripts)
                write_file(folder + "/" + script, bytes);

            // The first run commits each script it reaches; the second, after
            // an update of every script, finds their backups, and so names
            // each in its turn.
            auto native = [&](const std::string &name) {
                return spelled(folder + "/" + name, separator);
            };
            std::string pattern = native(c.pattern);
            ToolRun first = run_tool({pattern});
            std::string expected_first, expected_second;
            for (const std::string &name : c.said)
                expected_first += "Unable to open \"" + native(name) + "\".\n";
            for (const std::string &name : c.reached) {
                bool is_script = std::find(std::begin(scripts), std::end(scripts),
                                           name) != std::end(scripts);
                expected_second +=
                    is_script ? "Unable to create backup \"" + native(name) + ".sdk\".\n"
                              : "Unable to open \"" + native(name) + "\".\n";
            }
            EXPECT_EQ(first.err, stream_text(expected_first)) << pattern;
            for (const std::string &script : scripts) {
                bool reached = std::find(c.reached.begin(), c.reached.end(), script) !=
                               c.reached.end();
                EXPECT_EQ(file_exists(folder + "/" + script + ".sdk"), reached)
                    << pattern << ": " << script;
            }
            if (!c.reached.empty()) {
                for (const std::string &script : scripts)
                    write_file(folder + "/" + script, updated);
                ToolRun second = run_tool({pattern});
                EXPECT_EQ(second.err, stream_text(expected_second)) << pattern;
            }
        }
    }
}

// ".." leads back only from a folder that exists, on both systems: after a
// missing folder or a file it leads nowhere (where Windows would fold it
// away by its text), also in the fixed folder before the first wildcard,
// and such a pattern matches nothing and is reported as a name. After an
// existing folder it leads back as ever.
TEST(CommandLine, DotDotLeadsBackOnlyFromAnExistingFolder) {
    const std::string scripts[] = {"mods/top.xml", "mods/a/x.xml", "mods/b/x.xml"};
    struct Case {
        const char *pattern;
        std::vector<std::string> patched;
    } cases[] = {
        {"mods/nonexist/../*/x.xml", {}},
        {"mods/top.xml/../*/x.xml", {}},
        {"mods/a/nonexist/../../*/x.xml", {}},
        {"mods/*/nonexist/../x.xml", {}},
        {"mods/*/../top.xml/../a/x.xml", {}},
        {"mods/a/../*/x.xml", {"mods/a/x.xml", "mods/b/x.xml"}},
        {"mods/a/../../mods/*/x.xml", {"mods/a/x.xml", "mods/b/x.xml"}},
        {"mods/a*/../b/x.xml", {"mods/b/x.xml"}},
    };
    for (const Case &c : cases) {
        for (char separator : separators) {
            std::string folder = scratch_folder("dot_dot");
            fs::create_directories(fs::u8path(folder + "/mods/a"));
            fs::create_directories(fs::u8path(folder + "/mods/b"));
            for (const std::string &script : scripts)
                write_file(folder + "/" + script, script_bytes);
            std::string pattern = spelled(folder + "/" + c.pattern, separator);
            ToolRun run = run_tool({pattern});
            EXPECT_EQ(run.err, c.patched.empty()
                                   ? stream_text("Unable to open \"" + pattern + "\".\n")
                                   : "")
                << pattern;
            for (const std::string &script : scripts) {
                bool patched = std::find(c.patched.begin(), c.patched.end(), script) !=
                               c.patched.end();
                EXPECT_EQ(file_exists(folder + "/" + script + ".sdk"), patched)
                    << pattern << ": " << script;
            }
        }
    }
}

// Where the systems differ by nature: Windows matches names without regard
// to case, and its wildcards match a name that starts with '.'; on POSIX
// case counts, and such a name is matched only by a part that starts with
// '.' too.
TEST(CommandLine, WildcardsFollowEachSystemsCaseAndHiddenNames) {
    const std::string bytes = "<dest>\r\nv = 1.500000\r\n";
    const std::string scripts[] = {"m/.h/h.xml", "m/up.xml", u8"m/Äb.xml"};
    struct Case {
        const char *pattern;
        std::vector<std::string> posix, windows; // the scripts reached, in order
    } cases[] = {
        {"m/*/*.xml", {}, {"m/.h/h.xml"}},
        {"m/?h/h.xml", {}, {"m/.h/h.xml"}},
        {"m/.*/h.xml", {"m/.h/h.xml"}, {"m/.h/h.xml"}},
        {"m/U*.XML", {}, {"m/up.xml"}},
        {u8"m/ä*.xml", {}, {u8"m/Äb.xml"}},
    };
    for (const Case &c : cases) {
        std::string folder = scratch_folder("each_system");
        fs::create_directories(fs::u8path(folder + "/m/.h"));
        for (const std::string &script : scripts)
            write_file(folder + "/" + script, bytes);
#ifdef _WIN32
        const std::vector<std::string> &reached = c.windows;
#else
        const std::vector<std::string> &reached = c.posix;
#endif
        std::string pattern = folder + "/" + c.pattern;
        ToolRun run = run_tool({pattern});
        EXPECT_EQ(run.err, reached.empty()
                               ? stream_text("Unable to open \"" + pattern + "\".\n")
                               : "")
            << c.pattern;
        for (const std::string &script : scripts) {
            bool expected =
                std::find(reached.begin(), reached.end(), script) != reached.end();
            EXPECT_EQ(file_exists(folder + "/" + script + ".sdk"), expected)
                << c.pattern << ": " << script;
        }
    }
}

// A name as the system takes it as it stands: on Windows the "\\?\" form of
// `path` (a full path), through which a name that ends in '.' or ' ' is made
// and removed; the plain form would drop those.
static std::string as_it_stands(const std::string &path) {
#ifdef _WIN32
    return "\\\\?\\" + spelled(path, '\\');
#else
    return path;
#endif
}

// Every name a folder lists can be patched, also one that ends in '.' or
// ' ' (made on another system), and is named as the pattern spells it.
TEST(CommandLine, ReachesNamesThatEndInADotOrASpace) {
    const std::string bytes = "<dest>\r\nv = 1.500000\r\n";
    const std::string updated = "<dest>\r\nv = 2.500000\r\n"; // a mod's update
    std::string folder = scratch_folder("dot_ends");
    const std::string folders[] = {"/q.", "/s "};
    // Removed name by name: the folder walk of std::filesystem takes the
    // plain form on Windows, and would not find these.
    struct Cleanup {
        std::vector<std::string> names; // the last made first
        ~Cleanup() {
            std::error_code ignored;
            for (auto name = names.rbegin(); name != names.rend(); ++name)
                fs::remove(fs::u8path(as_it_stands(*name)), ignored);
        }
    } cleanup;
    for (const std::string &name : folders) {
        std::string script = folder + name + "/f.xml";
        cleanup.names.insert(cleanup.names.end(),
                             {folder + name, script, script + ".sdk", script + ".new"});
        fs::create_directory(fs::u8path(as_it_stands(folder + name)));
        write_file(as_it_stands(script), bytes);
    }
    std::string pattern = spelled(folder + "/*/f.xml", separators[0]);
    ToolRun first = run_tool({pattern});
    for (const std::string &name : folders)
        write_file(as_it_stands(folder + name + "/f.xml"), updated);
    ToolRun second = run_tool({pattern});
    EXPECT_EQ(first.err, "");
    std::string expected;
    for (const std::string &name : folders) {
        std::string script = folder + name + "/f.xml";
        EXPECT_EQ(read_file(as_it_stands(script + ".sdk")), bytes) << name;
        expected +=
            "Unable to create backup \"" + spelled(script, separators[0]) + ".sdk\".\n";
    }
    EXPECT_EQ(second.err, stream_text(expected));
}
