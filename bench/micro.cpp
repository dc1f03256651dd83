// Micro-benchmarks of the number path: the format of one value, the short
// form of one six-decimal field (the common shape's quick path in words and
// in vectors), and the rewriting of value lines (per field), line by line
// and a run of lines at a time.
#include "platform/platform.h"
#include "rules/common_field.h"
#include "rules/number_format.h"
#include "rules/six_decimal.h"
#include "rules/value_list.h"
#include "rules/value_vectors.h"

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

// The common shape's quick path for one field: /0 in words, /1 in vectors
// (where the processor has them). Random fields, each sixteen bytes from the
// start of its buffer, which the vector path may read.
static void CommonField(benchmark::State &state) {
    std::vector<std::string> fields = sample_fields(4096);
    for (std::string &field : fields)
        field = std::string(16, ' ') + field;
    char text[NUMBER_TEXT_SIZE];
    size_t i = 0;
#ifdef VALUE_VECTORS
    bool wide = state.range(0) == 1;
    if (wide && !value_vectors_usable())
        state.SkipWithError("no AVX2");
#else
    bool wide = false;
    if (state.range(0) == 1)
        state.SkipWithError("no vector variant");
#endif
    for (auto _ : state) {
        const std::string &field = fields[i++ & 4095];
        const char *end = field.data() + field.size();
#ifdef VALUE_VECTORS
        if (wide) {
            benchmark::DoNotOptimize(
                put_common_field_vectors(field.data() + 16, end - 7, text));
            continue;
        }
#endif
        benchmark::DoNotOptimize(put_common_field(field.data() + 16, end - 7, text));
    }
    (void)wide;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CommonField)->Arg(0)->Arg(1);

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
// before it fills; items are fields. Random fields (/0), or common ones
// (/1); line by line in words, with nothing around the lines to read (x/0),
// in vectors (x/1), and a run of lines at a time in vectors (x/2).
static void RewriteValueLine(benchmark::State &state) {
    std::vector<std::string> fields =
        state.range(0) ? plain_fields(4096) : sample_fields(4096);
    std::string all;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 <= fields.size(); i += 4) {
        starts.push_back(all.size());
        all += "key = " + fields[i] + ", " + fields[i + 1] + ", " + fields[i + 2] + ", " +
               fields[i + 3] + "\r\n";
    }
    starts.push_back(all.size());
    // What the vector walks may read around the lines.
    std::string padded = std::string(16, ' ') + all + std::string(256, ' ');
    const char *text = padded.data() + 16, *readable_end = padded.data() + padded.size();
    int how = (int)state.range(1);
#ifdef VALUE_VECTORS
    if (how > 0 && !value_vectors_usable())
        state.SkipWithError("no AVX2");
#else
    if (how > 0)
        state.SkipWithError("no vector variant");
#endif
    static Output out;
    output_start(&out, platform_open_existing("/dev/null"), 0); // never replaced
    size_t lines = starts.size() - 1, i = 0;
    size_t fields_done = 0;
    for (auto _ : state) {
        size_t n = i++ % lines;
        Line line = {text + starts[n], starts[n + 1] - starts[n]};
#ifdef VALUE_VECTORS
        if (how == 2) {
            // The whole run, from the line on to the end of the lines.
            int changed, last;
            const char *end = rewrite_value_lines_vectors(line.start, readable_end, &out,
                                                          &changed, &last);
            fields_done += 4 * (size_t)(end - line.start) / (starts[1] - starts[0]);
            i += lines; // the next run starts at the first line again
            i -= i % lines;
        } else if (how == 1) {
            benchmark::DoNotOptimize(rewrite_value_line_vectors(line, &out));
            fields_done += 4;
        } else
#endif
        {
            benchmark::DoNotOptimize(rewrite_value_line(line, &out));
            fields_done += 4;
        }
        if (out.used > OUTPUT_BUFFER_SIZE / 2)
            output_flush(&out);
    }
    output_close(&out);
    (void)readable_end;
    state.SetItemsProcessed((int64_t)fields_done);
    state.counters["ns_per_field"] = benchmark::Counter(
        (double)fields_done, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// x/0: words, line by line; x/1: vectors, line by line; x/2: vectors, runs.
BENCHMARK(RewriteValueLine)->ArgsProduct({{0, 1}, {0, 1, 2}});

BENCHMARK_MAIN();
