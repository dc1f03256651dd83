#include "rules/value_list.h"
#include "test_support.h"

#include <gtest/gtest.h>

TEST(ValueList, RewritesSixDecimalFields) {
    const LineCase cases[] = {
        {"a = 1.500000\r\n", "a = 1.5\r\n", 1},
        {"a = 1.500000, 2, 0.000010\r\n", "a = 1.5, 2, 10e-6\r\n", 1},
        {"a = 2000000.000000, -0.250000\r\n", "a = 2e6, -0.25\r\n", 1},
        {"a = 0.123457\r\n", "a = 0.123457\r\n", 1}, // same text, still a rewrite
        {"a = 1.5, 100\r\n", "a = 1.5, 100\r\n", 0},
        {"a=1.500000\r\n", "a=1.500000\r\n", 0}, // the key part takes "a=1"
        {"  a = 1.500000\r\n", "  a = 1.5\r\n", 1},
        {"a = 1.5000000\r\n", "a = 1.5000000\r\n", 0},
        {"a = 1.50000\r\n", "a = 1.50000\r\n", 0},
        {"no equals sign\r\n", "no equals sign\r\n", 0},
        {"a = \r\n", "a = \r\n", 0},
        {"\r\n", "\r\n", 0},
        {"a = +1.500000, -0.000000\r\n", "a = 1.5, -0\r\n", 1},
        {"a =  1.500000\r\n", "a = 1.5\r\n",
         1}, // blanks before the digits belong to the field
        {"a =\t1.500000,\t2.500000\r\n", "a =\t1.5, 2.5\r\n", 1},
        {"pos = 999999961690316250000000000000000000.000000\r\n", "pos = 1e36\r\n", 1},
    };
    expect_line_cases(rewrite_value_line, cases);
}

// Each of these would lose or invent data if any text with a dot seven places
// from its end were taken for a number, or if the byte after a comma were
// skipped whatever it is.
TEST(ValueList, NeverDropsDataBytes) {
    const LineCase cases[] = {
        {"nick = abc.defghi\r\n", "nick = abc.defghi\r\n", 0},
        {"a = b = 1.500000\r\n", "a = b = 1.500000\r\n", 0},
        {"a = 1,2,3\r\n", "a = 1, 2, 3\r\n", 0},
        {"a = 1.500000,2.500000\r\n", "a = 1.5, 2.5\r\n", 1},
        {"a = 1.500000 \r\n", "a = 1.500000 \r\n", 0},
        {"a = x1.500000\r\n", "a = x1.500000\r\n", 0},
        {"a = 1.5e0000\r\n", "a = 1.5e0000\r\n", 0},
        {"a = --1.500000\r\n", "a = --1.500000\r\n", 0},
    };
    expect_line_cases(rewrite_value_line, cases);
}

TEST(ValueList, KeepsEachLineBreakAndReadsNothingPastTheLine) {
    const LineCase cases[] = {
        {"a = 1.500000\n", "a = 1.5\n", 1},              // LF alone
        {"a = 1.500000", "a = 1.5", 1},                  // last line, no break
        {"a = 1.500000\r", "a = 1.5\r", 1},              // last line ending in CR
        {"a = 1.500000\r\r\n", "a = 1.500000\r\r\n", 0}, // the stray CR is text
        {"key =\r\n", "key =\r\n", 0},
        {"key =", "key =", 0},
        {"key = 1,\r\n", "key = 1, \r\n", 0},
        {"key = 1,", "key = 1, ", 0},
        {"key = ,,\n", "key = , , \n", 0},
        {"=", "=", 0},
        {"= 1.500000", "= 1.5", 1},
    };
    expect_line_cases(rewrite_value_line, cases);
}

TEST(ValueList, LeavesValuesBeyondADoubleUnchanged) {
    std::string huge = "a = " + std::string(400, '9') + ".000000\r\n";
    Written w = write_line_through(rewrite_value_line, huge);
    EXPECT_EQ(w.bytes, huge);
    EXPECT_EQ(w.result, 0);
}

// A line longer than the copy's buffer takes at once is rewritten all the
// same, field by field.
TEST(ValueList, RewritesALineLongerThanTheBuffer) {
    std::string line = "a = ", expected = "a = ";
    for (int i = 0; i < 12000; i++) {
        line += (i ? ",1.500000" : "1.500000");
        expected += (i ? ", 1.5" : "1.5");
    }
    Written w = write_line_through(rewrite_value_line, line + "\r\n");
    EXPECT_TRUE(w.bytes == expected + "\r\n");
    EXPECT_EQ(w.result, 1);
}

// Every shape of field as the last bytes of a script with no line break, in
// a buffer of exactly the line's length: the word-at-a-time reads stay inside
// it (the sanitizer build checks), and the text is the one printf gives.
TEST(ValueList, ReadsNothingPastTheLineWhateverTheShape) {
    const LineCase cases[] = {
        {"a = 0.000000", "a = 0", 1},
        {"a = -0.500000", "a = -0.5", 1},
        {"a = 0.000012", "a = 1.2e-05", 1},
        {"a = 0.000003", "a = 3e-6", 1},
        {"a = 123456.400000", "a = 123456", 1},
        {"a = 99999.999999", "a = 100000", 1},
        {"a = 1234567.800000", "a = 1.23457e6", 1},
        {"a = -123456789.000000", "a = -123.457e6", 1},
        {"a = 999999999.000000", "a = 1e9", 1},
        {"a = 1,2.500000", "a = 1, 2.5", 1},
        {"a = 1.5,0.250000", "a = 1.5, 0.25", 1},
    };
    expect_line_cases(rewrite_value_line, cases);
}
