// Shortens an arbitrary six-decimal text, by its digits where they decide,
// and checks the text against the printf conversions of its value.
#include "rules/number_format.h"
#include "rules/six_decimal.h"
#include "tests/printf_reference.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    double value;
    if (!read_six_decimal((const char *)data, size, &value))
        return 0;
    char text[NUMBER_TEXT_SIZE];
    if (!shorten_six_decimal((const char *)data, size, text))
        __builtin_trap();
    std::string expected = printf_reference(value);
    if (expected != text) {
        fprintf(stderr, "%.17g: \"%s\" but printf gives \"%s\"\n", value, text,
                expected.c_str());
        __builtin_trap();
    }
    return 0;
}
