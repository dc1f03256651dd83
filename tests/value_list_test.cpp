#include "rules/value_list.h"
#include "rules/value_vectors.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

TEST(ValueList, RewritesSixDecimalFields) {
    const LineCase cases[] = {
        {"a = 1.500000\r\n", "a = 1.5\r\n", 1},
        {"a = 1.500000, 2, 0.000010\r\n", "a = 1.5, 2, 10e-6\r\n", 1},
        {"a = 2000000.000000, -0.250000\r\n", "a = 2e6, -0.25\r\n", 1},
        {"a = 0.123457\r\n", "a = 0.123457\r\n", 1}, // same text, still a rewrite
        {"a = 1.5, 100\r\n", "a = 1.5, 100\r\n", 0},
        {"a=1.500000\r\n", "a=1.500000\r\n", 0}, // the key part takes "a=1"
        // The key part takes the byte after "=" whatever it is; the field
        // left is rewritten where the two still read as the same value.
        {"a=-1.500000\r\n", "a=-1.5\r\n", 1},
        {"a=+1.500000\r\n", "a=+1.5\r\n", 1},
        {"b=10.500000, 3.000000\r\n", "b=10.5, 3\r\n", 1},
        {"c=x0.500000\r\n", "c=x0.5\r\n", 1},
        {"d=01.500000\r\n", "d=01.5\r\n", 1},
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
        // A field that lost its first digit to the key part (no blank after
        // "=") would read as another value: it keeps its bytes.
        {"range=100.000000\r\n", "range=100.000000\r\n", 0},
        {"x=1000.500000, 2.000000\r\n", "x=1000.500000, 2\r\n", 1},
        {"y=12345678.000000,3\r\n", "y=12345678.000000, 3\r\n", 0},
        {"z=10.000010\r\n", "z=10.000010\r\n", 0}, // not "z=110e-6"
        // Nor may it run into a byte that could be part of a number.
        {"k=1 0.000001\r\n", "k=1 0.000001\r\n", 0},
        {"k=9 99.000000, 1.000000\r\n", "k=9 99.000000, 1\r\n", 1},
        {"k=1+2.500000\r\n", "k=1+2.500000\r\n", 0},
        {"k=- 1.500000\r\n", "k=- 1.500000\r\n", 0},
        {"k=++1.500000\r\n", "k=++1.500000\r\n", 0},
        {"k=.9.999995\r\n", "k=.9.999995\r\n", 0},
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
// same, field by field (its first field glued to the key part too).
TEST(ValueList, RewritesALineLongerThanTheBuffer) {
    const char *heads[][2] = {{"a = 1.500000", "a = 1.5"},
                              {"a=100.000000", "a=100.000000"}};
    for (const auto &head : heads) {
        std::string line = head[0], expected = head[1];
        for (int i = 1; i < 12000; i++) {
            line += ",1.500000";
            expected += ", 1.5";
        }
        Written w = write_line_through(rewrite_value_line, line + "\r\n");
        EXPECT_TRUE(w.bytes == expected + "\r\n") << head[0];
        EXPECT_EQ(w.result, 1);
    }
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

#ifdef VALUE_VECTORS
// A field of one of the shapes a value list may hold: six-decimal numbers
// of the common shape (ties, carries through nines and long runs of zeros
// among them), six-decimal texts of other shapes, and other words.
static std::string random_field(std::mt19937_64 &random) {
    auto digits = [&random](size_t count, const char *from) {
        std::string text;
        size_t n = strlen(from);
        for (size_t i = 0; i < count; i++)
            text += from[random() % n];
        return text;
    };
    std::string sign = random() % 4 == 0 ? "-" : "";
    switch (random() % 8) {
    case 0: // few significant digits
        return sign + digits(1 + random() % 9, "0000000123459") + "." +
               digits(6, "0000005");
    case 1: // nines that carry
        return sign + digits(1 + random() % 9, "99999998") + "." + digits(6, "99995");
    case 2: // ties: a 5 and zeros after the sixth significant digit
        return sign + digits(1 + random() % 3, "123456789") + digits(3, "0123456789") +
               "5" + "." + "000000";
    case 3: // not the common shape
        return digits(1 + random() % 3, " +-x") + digits(random() % 14, "0123456789") +
               "." + digits(6, "0123456789");
    case 4: // other words
        return digits(random() % 12, "abc_.0123456789 ");
    default:
        return sign + digits(1 + random() % 9, "0123456789") + "." +
               digits(6, "0123456789");
    }
}

static std::string random_line(std::mt19937_64 &random) {
    // (The next to last puts the "=" past the first 64 bytes, the last its
    // value list right after them.)
    static const char *const keys[] = {
        "a = ",
        "key12 = ",
        "pos=",
        "a_long_key_name = ",
        "x =\t",
        "= ",
        "no equals sign ",
        "a_key_long_enough_for_its_equals_sign_to_stand_past_the_first_64_bytes = ",
        "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk = "};
    static const char *const separators[] = {", ", ", ", ", ", ",", ",\t", ",  ", ", ,"};
    static const char *const breaks[] = {"\r\n", "\r\n", "\n", "\r\r\n"};
    std::string line = keys[random() % 9];
    int fields = 1 + (int)(random() % 12);
    for (int i = 0; i < fields; i++)
        line += (i ? separators[random() % 7] : "") + random_field(random);
    return line + breaks[random() % 4];
}

// The lines in one buffer with the bytes around them that the vector walks
// may read (the bytes of a script, here filler).
struct PaddedLines {
    std::vector<char> bytes;
    size_t start;
    const char *text() const {
        return bytes.data() + start;
    }
    const char *readable_end() const {
        return bytes.data() + bytes.size();
    }
};

static PaddedLines padded(const std::string &lines) {
    PaddedLines p;
    p.start = VECTOR_READ_BEFORE;
    p.bytes.assign(VECTOR_READ_BEFORE, '9');
    p.bytes.insert(p.bytes.end(), lines.begin(), lines.end());
    p.bytes.insert(p.bytes.end(), 64 + VECTOR_READ_AFTER, ',');
    return p;
}
#endif

// Where the processor has the vector unit, the walk of one line and the
// walk of a run of lines write what the portable walk writes and return the
// same results, on lines of every shape.
TEST(ValueList, TheVectorWalksWriteWhatThePortableWalkWrites) {
#ifndef VALUE_VECTORS
    GTEST_SKIP() << "this build has no vector variant (not x86-64)";
#else
    if (!value_vectors_usable())
        GTEST_SKIP() << "the processor lacks AVX2 or BMI2";
    std::mt19937_64 random(2323);
    for (int round = 0; round < 40; round++) {
        std::vector<std::string> lines;
        for (int i = 0; i < 100; i++)
            lines.push_back(random_line(random));
        std::string all;
        for (const std::string &line : lines)
            all += line;
        PaddedLines p = padded(all);
        std::vector<int> results;
        Written portable = write_through([&](Output *out) {
            for (const std::string &line : lines) {
                std::vector<char> exact(line.begin(), line.end());
                results.push_back(
                    rewrite_value_line(Line{exact.data(), exact.size()}, out));
            }
            return 0;
        });
        // The vector walk leaves only a line whose first field is glued to
        // its key part (no blank after the "=") to the portable walk.
        std::vector<int> wide_results;
        Written wide = write_through([&](Output *out) {
            size_t at = 0;
            for (const std::string &line : lines) {
                Line in = {p.text() + at, line.size()};
                int result = rewrite_value_line_vectors(in, out);
                if (result < 0) {
                    EXPECT_NE(line[line.find('=') + 1], ' ') << line;
                    result = rewrite_value_line(in, out);
                }
                wide_results.push_back(result);
                at += line.size();
            }
            return 0;
        });
        ASSERT_EQ(wide.bytes, portable.bytes) << "round " << round;
        ASSERT_EQ(wide_results, results) << "round " << round;
        // Runs one after another, as the scanner takes them: each stops
        // after lines that do not change, or before a line whose first field
        // is glued to its key part, which the caller takes on its own.
        Written runs = write_through([&](Output *out) {
            const char *at = p.text(), *end = p.text() + all.size();
            while (at < end) {
                int changed, last;
                const char *stop = rewrite_value_lines_vectors(at, p.readable_end(), out,
                                                               &changed, &last);
                if (stop == at) {
                    const char *feed = (const char *)memchr(at, '\n', (size_t)(end - at));
                    size_t length = feed ? (size_t)(feed + 1 - at) : (size_t)(end - at);
                    EXPECT_NE(at[std::string(at, length).find('=') + 1], ' ');
                    rewrite_value_line(Line{at, length}, out);
                    stop = at + length;
                }
                at = stop;
            }
            return 0;
        });
        ASSERT_EQ(runs.bytes, portable.bytes) << "round " << round;
    }
#endif
}
