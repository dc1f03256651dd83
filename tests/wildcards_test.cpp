#include "cli/wildcards.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#ifdef _WIN32
static const int ignores_case = 1;
#else
static const int ignores_case = 0;
#endif

// One pattern part against one name: '?' takes one character, or one byte
// where a name is not UTF-8; '[' and ']' are characters like any other; a
// run of stars costs no more than the name's length per star.
TEST(Wildcards, MatchAPartAgainstAName) {
    const std::string sixty_a(60, 'a');
    struct Case {
        const char *part;
        const char *name;
        int matches;
    } cases[] = {
        {"*", "", 1},
        {"?", "", 0},
        {"*.xml", "a.xml", 1},
        {"*.xml", "a.xmlx", 0},
        {"*.xml", ".xml", 1},
        {"a*b*c", "aXbYbZc", 1},
        {"a*b", "ab", 1},
        {"*ab", "aab", 1},
        {"a?c", "abc", 1},
        {"a?c", "ac", 0},
        {"a**", "a", 1},
        {"[HD]*", "[HD] Ships", 1},
        {"[HD]*", "H", 0},
        {"?", u8"船", 1},
        {"??", u8"船", 0},
        {u8"?ругой", u8"Другой", 1},
        {"?", "\xff", 1},         // not UTF-8
        {"??", "\xe8\x88", 1},    // a character cut short: two bytes
        {"?", "\xc0\x80", 0},     // an overlong form: two bytes
        {"?", "\xed\xa0\x80", 0}, // a surrogate: three bytes
        {"\xff", "\xff", 1},
        {"\xff", "\xfe", 0},
        {"A*.XML", "a.xml", ignores_case},
        {u8"ä*", u8"Äb", ignores_case},
        {"*a*a*a*a*a*a*a*a*a*a*a*a*b", sixty_a.c_str(), 0},
        {"*a*a*a*a*a*a*a*a*a*a*a*a*a", sixty_a.c_str(), 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wildcards_part_matches(c.part, c.part + strlen(c.part), c.name),
                  c.matches)
            << c.part << " against " << c.name;
}
