#include "rules/section_filter.h"
#include "rules/section_line.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

TEST(SectionRules, AppliesTheKeyRulesThenTheValueList) {
    const LineCase cases[] = {
        {"movie_file = intro\r\n", ";movie_file = intro\r\n", 1},
        {"MOVIE_FILE=x\r\n", ";MOVIE_FILE=x\r\n", 1},
        {"movie_files = x\r\n", ";movie_files = x\r\n", 1},
        {"movie_file = 1.500000\n", ";movie_file = 1.500000\n", 1},
        {"movie_file\r\n", "movie_file\r\n", 0}, // 12 bytes: too short, and no "="
        {";movie_file = intro\r\n", ";movie_file = intro\r\n", 0},
        {" movie_file = intro\r\n", " movie_file = intro\r\n", 0},
        // The tail ends the line's text, before whichever break it has.
        {"MarketGood = item, 0, -1, 0, 0, 1, 1, 1\r\n", "", 1},
        {"marketgood = item, 0, -1, 0, 0, 1, 1, 1\n", "", 1},
        {"marketgood = item, 0, -1, 0, 0, 1, 1, 1", "", 1}, // last line, no break
        {"marketgood = item, 0, -1, 0, 0, 1, 1, 1\r", "", 1},
        {"marketgood, -1, 0, 0, 1, 1, 1\n", "", 1},
        // Only the break may follow it.
        {"marketgood = item, 0, -1, 0, 0, 1, 1, 1 \r\n",
         "marketgood = item, 0, -1, 0, 0, 1, 1, 1 \r\n", 0},
        {"marketgood = item, 0, -1, 0, 0, 1, 1, 1\t\n",
         "marketgood = item, 0, -1, 0, 0, 1, 1, 1\t\n", 0},
        {"marketgood = item, 0, -1, 0, 0, 1, 1, 1 ",
         "marketgood = item, 0, -1, 0, 0, 1, 1, 1 ", 0},
        {"marketgood = item, 0, -1, 0, 0, 1, 1, 1\r\r\n",
         "marketgood = item, 0, -1, 0, 0, 1, 1, 1\r\r\n", 0},
        {"marketgood = item, 0, -1, 0, 0, 1, 1, 10\r\n",
         "marketgood = item, 0, -1, 0, 0, 1, 1, 10\r\n", 0},
        {"MarketGood = item, 0, -1, 10, 20, 0, 1\r\n",
         "MarketGood = item, 0, -1, 10, 20, 0, 1\r\n", 0},
        {"marketgood = item, 0,-1,0,0,1,1,1\r\n", "marketgood = item, 0,-1,0,0,1,1,1\r\n",
         0},
        {"marketgood = item, 1.500000, -1, 0, 0, 1, 1\r\n",
         "marketgood = item, 1.500000, -1, 0, 0, 1, 1\r\n", 0},
        {"marketgood =\r\n", "marketgood =\r\n", 0},
        {"faction_weight = a, 1.000000\r\n", "", 1},
        {"Faction_Weight\r\n", "", 1},
        {"faction_weight\r\n", "", 1},
        {"faction_weight", "faction_weight", 0}, // 14 bytes: too short
        {"faction_weigh = 1.000000\r\n", "faction_weigh = 1\r\n", 1},
        {"\r\n", "\r\n", 0},
        {"scale = 1.500000\r\n", "scale = 1.5\r\n", 1},
    };
    expect_line_cases(handle_section_line, cases);
}

// Lines of every kind, as the rules and the quick test see them.
static const char *const sample_lines[] = {
    "nickname = li_elite, DATA\\ships\\li_elite.cmp, 0, -1, 65540\r\n",
    "[Ship]\r\n",
    ";; a comment, with commas,and points.000000\r\n",
    "\r\n",
    "mass = 120, 5\r\n",
    "material_library = ships\\li.mat\r\n",
    "fuse = fuse_x, 0, 1\r\n",
    "scale = 1.500000\r\n",
    "pos = 0.5, 1.5019e9, -2\r\n",
    "pos = 0.5,1\r\n",
    "pos = 1,\t2\r\n",
    "pos = 1, \r\n",
    "pos = 1,\r\n",
    "a = x.123456, y\r\n",
    "a = .500000\r\n",
    "a=1.500000\r\n",
    "a = 1.500000 \r\n",
    "a = 1.500000\r\r\n",
    "a = 1.500000\n",
    "movie_file = intro\r\n",
    "MarketGood = item, 0, -1, 0, 0, 1, 1, 1\r\n",
    "marketgood = item, 0, -1, 0, 0, 1, 1, 1\n",
    "marketgood = item, 0, -1, 0, 0, 1, 1, 1 \n",
    "spin = 0.123457, 1\r\n",
    "marketgood = item, 0, -1, 10, 20, 0, 1\r\n",
    "faction_weight = a, 1\r\n",
    "no equals sign, at all\r\n",
};

// The quick test that leaves a line in the run of unchanged bytes may only
// accept a line that the rules write back byte for byte, reporting nothing.
TEST(SectionRules, AnUnchangedLineIsWrittenBackAsItIs) {
    int accepted = 0;
    for (const char *text : sample_lines) {
        Written w = write_line_through(handle_section_line, text);
        bool same = w.bytes == text && w.result == 0;
        if (section_line_unchanged(Line{text, strlen(text)})) {
            EXPECT_TRUE(same) << text;
            accepted++;
        }
    }
    EXPECT_GE(accepted, 8); // it does accept the plain lines
}

// The lines before the one the search returns are passed over: each is one
// the quick test accepts. Every sample line, at every offset across the
// vector blocks, among plain lines: the search stops at a line that the
// quick test rejects, or at a tag line, and never after it; it may stop at
// an unchanged sample line (its commas or points call for a look), never at
// a plain line.
TEST(SectionRules, TheSectionSearchPassesOverUnchangedLinesOnly) {
    const std::string plain = "ids_name = 261100, hp_gun_4, 0\r\n";
    std::vector<std::string> kinds(std::begin(sample_lines), std::end(sample_lines));
    kinds.push_back("</section>\r\n");
    kinds.push_back("<section>\r\n");
    for (const std::string &kind : kinds) {
        for (size_t shift = 0; shift < 80; shift++) {
            // "\n", plain lines, one padded to shift the rest, the line, plain
            std::string body = "\n" + plain + "pad = " + std::string(shift, 'p') +
                               "\r\n" + plain + plain + kind + plain + plain + plain;
            std::unique_ptr<char[]> exact(new char[body.size()]);
            body.copy(exact.get(), body.size());
            const char *from = exact.get() + 1, *end = exact.get() + body.size();
            const char *line = from + (body.find(kind, 1) - 1);
            Line own = {line, kind.size()};
            bool stops = kind[0] == '<' || !section_line_unchanged(own);
            const char *found = find_section_line_to_handle(from, end);
            if (stops) {
                EXPECT_LE(found, line) << kind << " after " << shift;
                EXPECT_TRUE(found == from || found[-1] == '\n') << kind;
            } else {
                EXPECT_TRUE(found == end || found == line) << kind << " after " << shift;
            }
        }
    }
}
