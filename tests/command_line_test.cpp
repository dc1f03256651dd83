#include "test_support.h"

#include <gtest/gtest.h>

static const std::string usage =
    "zuruvar - mod script patcher, by the zuruvar developers "
    "<zuruvar@users.noreply.example.org>\n"
    "Version 1.0.0, 12 December 2026\n"
    "https://zuruvar.example.org/\n"
    "\n"
    "Patch a mod's script files for VORN compatibility.\n"
    "\n"
    "zuruvar mods\\mod\\*.xml\n"
    "\n"
    "The original script has \".sdk\" appended.\n";

static const std::string script_bytes = "<dest>\r\nscale = 1.500000\r\n";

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
