// The copy's writer against every mix of what it is given: bytes to copy,
// bytes that stay in place, room taken in its buffer, long runs.
#include "test_support.h"
#include "text/output.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

// Thousands of pieces of every kind and length, so that the buffer fills and
// the list of pieces overflows many times over: the file holds every byte
// in order.
TEST(Output, KeepsEveryByteInOrderAcrossPiecesFlushesAndLongRuns) {
    std::string source;
    for (int i = 0; i < (1 << 20); i++)
        source += (char)('a' + (i * 7 + i / 26) % 26);
    std::string path = scratch_folder("output_mix") + "/out";
    std::unique_ptr<Output> out(new Output);
    ASSERT_TRUE(output_open_new(out.get(), path));
    std::mt19937 random(5);
    std::string expected;
    // Long unchanged runs between short rewritten lines, as a script with a
    // change every few hundred lines gives them: many pieces per write.
    for (int step = 0; step < 1000; step++) {
        size_t at = random() % (source.size() - 40000);
        size_t length = OUTPUT_LONG_RUN + random() % 20000;
        output_write_lasting(out.get(), source.data() + at, length);
        expected.append(source.data() + at, length);
        if (random() % 3 == 0)
            continue; // two runs in a row
        std::string rewritten = std::to_string(step) + " = 1.5\r\n";
        output_write(out.get(), rewritten.data(), rewritten.size());
        expected += rewritten;
    }
    for (int step = 0; step < 40000; step++) {
        size_t at = random() % (source.size() - 20000);
        // Mostly short pieces, so that hundreds gather between flushes; now
        // and then a long run of either kind.
        int kind = (int)(random() % 7);
        size_t length = random() % 90;
        if (random() % 500 == 0)
            length = OUTPUT_LONG_RUN + random() % 3000;
        else if (random() % 3 == 0)
            length = OUTPUT_LONG_RUN - 100 + random() % 200;
        const char *bytes = source.data() + at;
        if (kind < 3) {
            output_write_lasting(out.get(), bytes, length);
        } else if (kind < 5) {
            std::string transient(bytes, length); // gone once written
            output_write(out.get(), transient.data(), length);
        } else {
            char *to = output_reserve(out.get(), length);
            ASSERT_NE(to, nullptr);
            memcpy(to, bytes, length);
            output_commit(out.get(), to + length);
        }
        expected.append(bytes, length);
    }
    ASSERT_TRUE(output_close(out.get()));
    std::string written = read_file(path);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
}
