// The keys whose lines have a rule of their own, and what each rule needs:
// one row a key. The section rules match them; the searches that pass over
// lines no rule changes (section_filter.cpp, value_vectors.cpp) derive the
// bytes they look for from this table, and the checks at its end hold them
// to it.
#pragma once

#include <cstddef>

enum KeyAction {
    COMMENT_OUT,    // the line is written after a ";"
    DROP_WITH_TAIL, // the line is dropped where its text ends in the market
                    // good tail, else written as it stands
    DROP,           // the line is dropped
};

// A line starts with `key` (ASCII case ignored) and is longer than
// `longer_than` bytes, its line break counted: the key and at least one more
// byte.
struct KeyRule {
    const char *key; // in lower case
    size_t length;
    size_t longer_than;
    KeyAction action;
};

constexpr KeyRule key_rules[] = {
    {"movie_file", 10, 12, COMMENT_OUT},
    {"marketgood", 10, 12, DROP_WITH_TAIL},
    {"faction_weight", 14, 14, DROP},
};
enum { KEY_RULES = sizeof key_rules / sizeof key_rules[0] };

// A market good with this tail is one the game must not be offered.
constexpr char market_good_tail[] = ", -1, 0, 0, 1, 1, 1";
constexpr size_t market_good_tail_length = sizeof market_good_tail - 1;

// The searches look at a line's first and third bytes, so every key has
// three.
constexpr size_t KEY_LOOK = 3;

constexpr size_t key_text_length(const char *text) {
    size_t n = 0;
    while (text[n])
        n++;
    return n;
}

constexpr char lower(char c) {
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

// 1 when `c`, in either case, is the byte at `at` of some key.
constexpr int is_key_byte(char c, size_t at) {
    for (const KeyRule &each : key_rules)
        if (each.key[at] == lower(c))
            return 1;
    return 0;
}

// A key's first three bytes as a number, the first on top: what a line's
// first three bytes, lowered, equal where the key may follow.
constexpr unsigned key_prefix(const KeyRule &each) {
    return (unsigned)(unsigned char)each.key[0] << 16 |
           (unsigned)(unsigned char)each.key[1] << 8 | (unsigned char)each.key[2];
}

// The distinct bytes at `at` of the keys.
struct KeyBytes {
    char of[KEY_RULES];
    int count;
};

constexpr KeyBytes distinct_key_bytes(size_t at) {
    KeyBytes bytes = {};
    for (const KeyRule &each : key_rules) {
        int known = 0;
        for (int i = 0; i < bytes.count; i++)
            known |= bytes.of[i] == each.key[at];
        if (!known)
            bytes.of[bytes.count++] = each.key[at];
    }
    return bytes;
}

// The table of bytes at `at` of the keys for a vector shuffle: each key's
// byte at the place of its low four bits, -1 elsewhere, both halves alike.
struct ShuffleSet {
    signed char of[32];
};

constexpr ShuffleSet key_byte_shuffle(size_t at) {
    ShuffleSet set = {};
    for (int i = 0; i < 32; i++)
        set.of[i] = -1;
    for (const KeyRule &each : key_rules) {
        set.of[each.key[at] & 15] = each.key[at];
        set.of[16 + (each.key[at] & 15)] = each.key[at];
    }
    return set;
}

// A shuffle set holds each byte only where no other byte shares its place,
// and only bytes below 0x80, which a shuffle can tell from the rest.
constexpr bool shuffle_holds_keys(size_t at) {
    ShuffleSet set = key_byte_shuffle(at);
    for (const KeyRule &each : key_rules)
        if (set.of[each.key[at] & 15] != each.key[at] ||
            (unsigned char)each.key[at] >= 0x80)
            return false;
    return true;
}

constexpr bool keys_are_sound() {
    for (const KeyRule &each : key_rules) {
        if (key_text_length(each.key) != each.length || each.length < KEY_LOOK ||
            each.longer_than < each.length)
            return false;
        for (size_t i = 0; i < each.length; i++)
            if (lower(each.key[i]) != each.key[i] || each.key[i] == '<')
                return false;
        // The searches lower these by setting the 0x20 bit: letters only.
        for (size_t i = 0; i < KEY_LOOK; i++)
            if (each.key[i] < 'a' || each.key[i] > 'z')
                return false;
    }
    return true;
}

static_assert(keys_are_sound(),
              "keys in lower case, as long as said, starting with three letters");
static_assert(shuffle_holds_keys(0) && shuffle_holds_keys(2),
              "the vector searches tell the keys' first and third bytes apart");
static_assert(key_text_length(market_good_tail) == market_good_tail_length, "the tail");
