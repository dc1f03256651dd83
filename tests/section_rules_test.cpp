#include "script/section_line.h"
#include "test_support.h"

#include <gtest/gtest.h>

TEST(SectionRules, AppliesTheKeyRulesThenTheValueList) {
    const LineCase cases[] = {
        {"movie_file = intro\r\n", ";movie_file = intro\r\n", 1},
        {"MOVIE_FILE=x\r\n", ";MOVIE_FILE=x\r\n", 1},
        {"movie_files = x\r\n", ";movie_files = x\r\n", 1},
        {"movie_file = 1.500000\n", ";movie_file = 1.500000\n", 1},
        {"movie_file\r\n", "movie_file\r\n", 0}, // 12 bytes: too short, and no "="
        {";movie_file = intro\r\n", ";movie_file = intro\r\n", 0},
        {" movie_file = intro\r\n", " movie_file = intro\r\n", 0},
        {"MarketGood = item, 0, -1, 0, 0, 1, 1, 1\r\n", "", 1},
        {"marketgood = item, 0, -1, 0, 0, 1, 1, 1\r", "", 1}, // last line, CR kept
        {"MarketGood = item, 0, -1, 10, 20, 0, 1\r\n",
         "MarketGood = item, 0, -1, 10, 20, 0, 1\r\n", 0},
        {"marketgood = item, 0,-1,0,0,1,1,1\r\n", "marketgood = item, 0,-1,0,0,1,1,1\r\n",
         0},
        {"marketgood = item, 1.500000, -1, 0, 0, 1, 1\r\n",
         "marketgood = item, 1.500000, -1, 0, 0, 1, 1\r\n", 0},
        // The tail holds its CR: a line stored with LF alone is kept.
        {"marketgood = item, 0, -1, 0, 0, 1, 1, 1\n",
         "marketgood = item, 0, -1, 0, 0, 1, 1, 1\n", 0},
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
