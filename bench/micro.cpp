// Micro-benchmarks of the number path: the format of one value, the short
// form of one six-decimal field, and the rewriting of value lines (per field).
#include "rules/number_format.h"
#include "rules/six_decimal.h"
#include "rules/value_list.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

// Six-decimal fields as the generated section-heavy scripts hold them.
static std::vector<std::string> sample_fields(size_t count) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::vector<std::string> fields;
    char text[64];
    for (size_t i = 0; i < count; i++) {
        snprintf(text, sizeof text, "%.6f",
                 unit(random) * pow(10, (int)(random() % 15) - 5));
        fields.push_back(text);
    }
    return fields;
}

static void FormatNumber(benchmark::State &state) {
    std::vector<std::string> fields = sample_fields(4096);
    std::vector<double> values;
    for (const std::string &field : fields)
        values.push_back(atof(field.c_str()));
    char text[NUMBER_TEXT_SIZE];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(format_number(values[i++ & 4095], text));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FormatNumber);

static void ShortenSixDecimal(benchmark::State &state) {
    std::vector<std::string> fields = sample_fields(4096);
    char text[NUMBER_TEXT_SIZE];
    size_t i = 0;
    for (auto _ : state) {
        const std::string &field = fields[i++ & 4095];
        benchmark::DoNotOptimize(shorten_six_decimal(field.data(), field.size(), text));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ShortenSixDecimal);

// Values as mod scripts mostly hold them: few significant digits (the
// benchmark script's common values).
static std::vector<std::string> plain_fields(size_t count) {
    static const char *const common[] = {
        "1.500000",     "0.964758",   "2000.000000", "0.000000",
        "10730.179688", "1.000000",   "-0.250000",   "250.000000",
        "0.500000",     "12.750000",  "0.000010",    "2000000.000000",
        "-1.000000",    "100.000000", "0.333333",    "45.000000"};
    std::mt19937 random(11);
    std::vector<std::string> fields;
    for (size_t i = 0; i < count; i++)
        fields.push_back(common[random() % 16]);
    return fields;
}

// Whole value lines of four fields, written to a buffer that is emptied
// before it fills; items are fields. Random fields, or common ones.
static void RewriteValueLine(benchmark::State &state) {
    std::vector<std::string> fields =
        state.range(0) ? plain_fields(4096) : sample_fields(4096);
    std::vector<std::string> lines;
    for (size_t i = 0; i + 4 <= fields.size(); i += 4)
        lines.push_back("key = " + fields[i] + ", " + fields[i + 1] + ", " +
                        fields[i + 2] + ", " + fields[i + 3] + "\r\n");
    static Output out;
    output_open_existing(&out, "/dev/null"); // as it is: never replaced
    size_t i = 0;
    for (auto _ : state) {
        const std::string &line = lines[i++ % lines.size()];
        benchmark::DoNotOptimize(
            rewrite_value_line(Line{line.data(), line.size()}, &out));
        if (out.used > OUTPUT_BUFFER_SIZE / 2)
            output_flush(&out);
    }
    output_close(&out);
    state.SetItemsProcessed(state.iterations() * 4);
    state.counters["ns_per_field"] =
        benchmark::Counter((double)state.iterations() * 4,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// /0: random fields like the section-heavy script's; /1: common values.
BENCHMARK(RewriteValueLine)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
