/*
 * Checks the scanner through scan_through, which takes an input text and returns the bytes it
 * writes and a result. Each table row gives a name, an input, the expected output and the expected
 * result. Failures are labelled with the row's name. One table covers how tag lines open and close
 * the sections whose values are rewritten; the other covers how blocks for the mission ship
 * properties file are removed.
 */
#include "test_support.h"

#include <gtest/gtest.h>

struct ScanCase {
    const char *name;
    std::string input;
    std::string output;
    // The expected result: 1 where the output differs from the input, 0 where every byte is copied
    // unchanged.
    int changed;
};

// A whole block: the opener and the closer each start a line, every line ends in CRLF, and one
// line lies between them.
static const std::string mission =
    "<data file=\"DATA\\Missions\\mShipProps.ini\">\r\n<x/>\r\n</data>\r\n";

TEST(Scanner, CopiesStructureAndFindsSections) {
    // Inside a section opened at a line's start by <dest> or <section>, in any case and with any
    // text after the '>', a value like 1.500000 becomes 1.5. Outside a section, and once a closing
    // tag or a second opener ends it, lines are copied byte for byte.
    const ScanCase cases[] = {
        {"no sections", "<root>\r\n a = 1.500000\r\n</root>\r\n",
         "<root>\r\n a = 1.500000\r\n</root>\r\n", 0},
        {"section", "<dest>\r\na = 1.500000\r\n</dest>\r\nb = 1.500000\r\n",
         "<dest>\r\na = 1.5\r\n</dest>\r\nb = 1.500000\r\n", 1},
        {"case and trailing text",
         "<DEST>\r\na = 1.500000\r\n</DEST>\r\n<Section> x\r\nb = 2.000000\r\n",
         "<DEST>\r\na = 1.5\r\n</DEST>\r\n<Section> x\r\nb = 2\r\n", 1},
        {"indented opener", "  <dest>\r\na = 1.500000\r\n",
         "  <dest>\r\na = 1.500000\r\n", 0},
        {"not openers",
         "<destination>\r\na = 1.500000\r\n<section name=\"x\">\r\nb = 1.500000\r\n",
         "<destination>\r\na = 1.500000\r\n<section name=\"x\">\r\nb = 1.500000\r\n", 0},
        {"opener closes a section",
         "<section>\r\na = 1.500000\r\n<section>\r\nb = 1.500000\r\n",
         "<section>\r\na = 1.5\r\n<section>\r\nb = 1.500000\r\n", 1},
        {"indented tag is content", "<dest>\r\n  </dest>\r\n", "<dest>\r\n  </dest>\r\n",
         0},
        {"last line in a section", "<dest>\r\na = 1.500000", "<dest>\r\na = 1.5", 1},
        {"last line copying", "<x>\r\na = 1.500000", "<x>\r\na = 1.500000", 0},
        {"opener as last line", "<dest>", "<dest>", 0},
        {"lone CR and NUL", std::string("a\rb\0c\r", 6), std::string("a\rb\0c\r", 6), 0},
    };
    for (const ScanCase &c : cases) {
        Written w = scan_through(c.input);
        EXPECT_EQ(w.bytes, c.output) << c.name;
        EXPECT_EQ(w.result, c.changed) << c.name;
    }
}

TEST(Scanner, RemovesMissionShipPropertiesBlocks) {
    // The opener must match exactly except for letter case: one space, double quotes and a closing
    // '>'. Without the '>' it is 41 bytes and is kept. Removal runs through the first closer at a
    // line's start, and a block inside a section stays.
    const ScanCase cases[] = {
        {"one block", "<a>\r\n" + mission + "<b>\r\n", "<a>\r\n<b>\r\n", 1},
        {"back to back", "<a>\r\n" + mission + mission + "<b>\r\n", "<a>\r\n<b>\r\n", 1},
        {"first and last", mission, "", 1},
        {"after a section", "<dest>\r\nx = 1\r\n</dest>\r\n" + mission + "<b>\r\n",
         "<dest>\r\nx = 1\r\n</dest>\r\n<b>\r\n", 1},
        {"any case", "<DATA FILE=\"data\\missions\\mshipprops.ini\">\r\n</DATA>\r\nz\r\n",
         "z\r\n", 1},
        {"self-closing line runs on",
         "<data file=\"DATA\\Missions\\mShipProps.ini\"/>\r\n<k/>\r\n</data>\r\n<b/>\r\n",
         "<b/>\r\n", 1},
        {"indented end does not end it",
         "<data file=\"DATA\\Missions\\mShipProps.ini\">\r\n  "
         "</data>\r\nq\r\n</data>\r\nz\r\n",
         "z\r\n", 1},
        {"inside a section it is a tag line", "<dest>\r\n" + mission + "x = 1.000000\r\n",
         "<dest>\r\n" + mission + "x = 1.000000\r\n", 0},
        {"other file", "<data file=\"DATA\\Missions\\other.ini\">\r\n</data>\r\n",
         "<data file=\"DATA\\Missions\\other.ini\">\r\n</data>\r\n", 0},
        {"two blanks", "<data  file=\"DATA\\Missions\\mShipProps.ini\">\r\n</data>\r\n",
         "<data  file=\"DATA\\Missions\\mShipProps.ini\">\r\n</data>\r\n", 0},
        {"single quotes", "<data file='DATA\\Missions\\mShipProps.ini'>\r\n</data>\r\n",
         "<data file='DATA\\Missions\\mShipProps.ini'>\r\n</data>\r\n", 0},
        {"exactly 41 bytes is too short", "<data file=\"DATA\\Missions\\mShipProps.ini\"",
         "<data file=\"DATA\\Missions\\mShipProps.ini\"", 0},
        {"end line without a break",
         "a\r\n<data file=\"DATA\\Missions\\mShipProps.ini\">\r\n</data>", "a\r\n", 1},
    };
    for (const ScanCase &c : cases) {
        Written w = scan_through(c.input);
        EXPECT_EQ(w.bytes, c.output) << c.name;
        EXPECT_EQ(w.result, c.changed) << c.name;
    }
}

// A block whose closing tag is missing is no block: cutting it off would lose
// the rest of the script.
TEST(Scanner, KeepsABlockThatNeverEnds) {
    const std::string open =
        "<a>\r\n<data file=\"DATA\\Missions\\mShipProps.ini\">\r\n<k/>\r\n";
    Written w = scan_through(open + "<dest>\r\nx = 1.000000\r\n");
    EXPECT_EQ(w.bytes, open + "<dest>\r\nx = 1.000000\r\n");
    EXPECT_EQ(w.result, 0);

    // The complete block in front is still removed, so the result is 1, while the unclosed one
    // after it is kept.
    w = scan_through(mission + open);
    EXPECT_EQ(w.bytes, open);
    EXPECT_EQ(w.result, 1);
}
