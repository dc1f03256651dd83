// Shortens an arbitrary field ending in a point and six bytes three ways:
// the quick path for the common shape, read eight bytes at a time and (where
// the processor has the vector unit) sixteen at a time, against the exact
// path, which works from the field's digits where they decide the text and
// from its double otherwise; and the digits against the double. Every text
// a quick path writes must be the exact one, and the vector path must take
// every field the word path takes (and may take more: the ties it decides).
#include "rules/common_field.h"
#include "rules/number_format.h"
#include "rules/six_decimal.h"
#include "rules/value_vectors.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

static std::string text_of(const char *text, const char *end) {
    return end ? std::string(text, (size_t)(end - text)) : std::string("(none)");
}

static void differ(const char *what, const std::string &field, const std::string &got,
                   const std::string &want) {
    fprintf(stderr, "\"%s\": %s wrote \"%s\", not \"%s\"\n", field.c_str(), what,
            got.c_str(), want.c_str());
    __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8 || size > 64 || data[size - 7] != '.')
        return 0;
    // The field at the end of a buffer of exactly its length and sixteen
    // bytes more before it, which the vector path may read.
    std::unique_ptr<char[]> buffer(new char[size + 16]);
    memset(buffer.get(), '7', 16);
    memcpy(buffer.get() + 16, data, size);
    const char *field = buffer.get() + 16, *end = field + size;
    std::string name(field, size);

    char exact[NUMBER_TEXT_SIZE];
    std::string want = text_of(exact, put_uncommon_six_decimal(field, end, exact));
    char quick[NUMBER_TEXT_SIZE];
    const char *quick_end = put_common_field(field, end - 7, quick);
    if (quick_end && text_of(quick, quick_end) != want)
        differ("the word path", name, text_of(quick, quick_end), want);
#ifdef VALUE_VECTORS
    if (value_vectors_usable()) {
        char wide[NUMBER_TEXT_SIZE];
        const char *wide_end = put_common_field_vectors(field, end - 7, wide);
        if ((wide_end && text_of(wide, wide_end) != want) || (quick_end && !wide_end))
            differ("the vector path", name, text_of(wide, wide_end), want);
    }
#endif
    // The digits' text against the double's.
    double value;
    if (want != "" && read_six_decimal(field, size, &value)) {
        char by_value[NUMBER_TEXT_SIZE];
        if (format_number(value, by_value) != want)
            differ("the digit path", name, want, by_value);
    }
    return 0;
}
