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
        {"a = 0.123457\r\n", "a = 0.123457\r\n", 0}, // already short: no change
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

// Written piece by piece, such a line is held against its own bytes piece by
// piece: a difference anywhere, also one that keeps its length, changes it;
// six-decimal fields already short do not.
TEST(ValueList, ALineLongerThanTheBufferChangesOnlyWhereItsBytesDo) {
    const struct {
        const char *head, *head_written, *tail, *tail_written;
        int result;
    } cases[] = {
        {"a = 0.123457", "a = 0.123457", "\r\n", "\r\n", 0},
        {"a=-0.123457", "a=-0.123457", "\n", "\n", 0}, // glued to the key part
        {"a = 0.123457", "a = 0.123457", "", "", 0},   // a last line, with no break
        {"a = 0.123457", "a = 0.123457", ",1\r\n", ", 1\r\n", 1},
        {"a = 0.123457", "a = 0.123457", ", 1.500000,2,3,4,5,6\r\n",
         ", 1.5, 2, 3, 4, 5, 6\r\n", 1},
        {"a = 1.500000,2,3,4,5,6", "a = 1.5, 2, 3, 4, 5, 6", "\r\n", "\r\n", 1},
        // Every piece written matches the line's bytes where it stands: only
        // the line's end tells.
        {"a = 0.123457", "a = 0.123457", ", 1.500000", ", 1.5", 1},
    };
    for (const auto &c : cases) {
        std::string middle;
        for (int i = 0; i < 12000; i++)
            middle += ", -0.012346";
        std::string line = c.head + middle + c.tail;
        ASSERT_GT(4 * line.size(), (size_t)OUTPUT_BUFFER_SIZE);
        Written w = write_line_through(rewrite_value_line, line);
        EXPECT_TRUE(w.bytes == c.head_written + middle + c.tail_written)
            << c.head << " ... " << c.tail;
        EXPECT_EQ(w.result, c.result) << c.head << " ... " << c.tail;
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
    switch (random() % 9) {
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
    case 5: // already short: rewritten to its own text
        return sign + "0." + digits(5, "0123456789") + digits(1, "123456789");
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
    if (random() % 6 == 0) { // one that a patched script holds: no byte to change
        for (int i = 0; i < fields; i++)
            line += (i ? ", -0." : "0.") + std::to_string(10000 + random() % 90000) +
                    (char)('1' + random() % 9);
        return line + breaks[random() % 3];
    }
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
        // is glued to its key part, which the caller takes on its own. Each
        // says what the lines it took say: whether any changed, and the last.
        std::vector<size_t> starts = {0};
        for (const std::string &line : lines)
            starts.push_back(starts.back() + line.size());
        Written runs = write_through([&](Output *out) {
            size_t taken = 0;
            while (taken < lines.size()) {
                const char *at = p.text() + starts[taken];
                int changed, last;
                const char *stop = rewrite_value_lines_vectors(at, p.readable_end(), out,
                                                               &changed, &last);
                if (stop == at) {
                    const std::string &line = lines[taken];
                    EXPECT_NE(line[line.find('=') + 1], ' ') << line;
                    rewrite_value_line(Line{at, line.size()}, out);
                    taken++;
                    continue;
                }
                int want_changed = 0, want_last = 1;
                for (; taken < lines.size() && p.text() + starts[taken] < stop; taken++) {
                    want_changed |= results[taken];
                    want_last = results[taken];
                }
                EXPECT_EQ(p.text() + starts[taken], stop) << "round " << round;
                EXPECT_EQ(changed, want_changed)
                    << "round " << round << ", line " << taken;
                EXPECT_EQ(last, want_last) << "round " << round << ", line " << taken;
            }
            return 0;
        });
        ASSERT_EQ(runs.bytes, portable.bytes) << "round " << round;
    }
#endif
}

// A case of a table that every walk takes.
struct WalkCase {
    std::string input, output;
    int result;
};

// Expects each case's output and result from every walk: the portable one
// (the line in a buffer of its exact length) and, where the processor has
// the vector unit, the vector walk of one line (the portable walk taking
// what it leaves) and a run of lines, which takes a line ending in a line
// feed unless its first field is glued to its key part.
static void expect_every_walk(const std::vector<WalkCase> &cases) {
    for (const WalkCase &c : cases) {
        Written portable = write_line_through(rewrite_value_line, c.input);
        EXPECT_EQ(portable.bytes, c.output) << c.input;
        EXPECT_EQ(portable.result, c.result) << c.input;
#ifdef VALUE_VECTORS
        if (!value_vectors_usable())
            continue;
        PaddedLines p = padded(c.input);
        Line line = {p.text(), c.input.size()};
        Written one = write_through([&](Output *out) {
            int result = rewrite_value_line_vectors(line, out);
            return result < 0 ? rewrite_value_line(line, out) : result;
        });
        EXPECT_EQ(one.bytes, c.output) << "one line: " << c.input;
        EXPECT_EQ(one.result, c.result) << "one line: " << c.input;
        if (c.input.back() != '\n')
            continue;
        int changed = -1, last = -1;
        const char *stop = nullptr;
        Written run = write_through([&](Output *out) {
            stop = rewrite_value_lines_vectors(p.text(), p.readable_end(), out, &changed,
                                               &last);
            return 0;
        });
        if (stop == p.text()) {
            EXPECT_NE(c.input[c.input.find('=') + 1], ' ')
                << "left by a run: " << c.input;
            continue;
        }
        EXPECT_EQ(stop, p.text() + c.input.size()) << "a run: " << c.input;
        EXPECT_EQ(run.bytes, c.output) << "a run: " << c.input;
        EXPECT_EQ(changed, c.result) << "a run: " << c.input;
        EXPECT_EQ(last, c.result) << "a run: " << c.input;
#endif
    }
}

// A value line counts as changed only where a six-decimal field was
// rewritten and the line's bytes changed: a field already short (0.123457)
// is no change, so that a patched script is patched no further; separators
// alone never count. Short lines, lines of 65 to 128 bytes (the vector
// walks take their second 64 bytes apart) and longer ones, with a
// difference of the same length at their end.
TEST(ValueList, ALineChangesOnlyWhereItsBytesDo) {
    const std::string settled =
        "0.123457, -0.234568, 0.345679, 0.012346, 0.567891, 0.678912";
    const std::string changed =
        "0.123457, -0.234568, 0.345679, 0.012346, 1.500000,2,3,4,5,6";
    const std::string changed_written =
        "0.123457, -0.234568, 0.345679, 0.012346, 1.5, 2, 3, 4, 5, 6";
    const std::string medium = "pos = " + settled + ", ";
    const std::string long_head = "pos = " + settled + ", " + settled + ", ";
    ASSERT_EQ(changed.size(), settled.size());
    ASSERT_EQ(medium.size() + settled.size() + 2, 128u);
    const std::vector<WalkCase> cases = {
        {"a = 0.123457\r\n", "a = 0.123457\r\n", 0},
        {"a = 0.123457\n", "a = 0.123457\n", 0},
        {"a = 0.123457", "a = 0.123457", 0}, // a last line, with no break
        {"a = 0.123457\r", "a = 0.123457\r", 0},
        {"a = -0.012346, 0.100001, x, 7\r\n", "a = -0.012346, 0.100001, x, 7\r\n", 0},
        {"a=-0.123457\r\n", "a=-0.123457\r\n", 0}, // glued to the key part
        {"a = 0.123457,1\r\n", "a = 0.123457, 1\r\n", 1},
        {"a=x0.123457,2\r\n", "a=x0.123457, 2\r\n", 1},
        {"a = +0.123457\r\n", "a = 0.123457\r\n", 1},
        {"a =  0.123457\r\n", "a = 0.123457\r\n", 1},
        {"a = 1.500000,2,3,4,5,6\r\n", "a = 1.5, 2, 3, 4, 5, 6\r\n", 1}, // same length
        {"a = 1,2\r\n", "a = 1, 2\r\n", 0},
        {medium + settled + "\r\n", medium + settled + "\r\n", 0},
        {medium + changed + "\r\n", medium + changed_written + "\r\n", 1},
        {long_head + settled + "\r\n", long_head + settled + "\r\n", 0},
        {long_head + changed + "\r\n", long_head + changed_written + "\r\n", 1},
    };
    expect_every_walk(cases);
}
