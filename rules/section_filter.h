// Passing over the section lines that no rule changes, many at a time.
#pragma once

// Returns the start of the first line at or after `from` that is a tag line
// or that a rule may change, or `end` when there is none. Every line passed
// over is one that section_line_unchanged accepts; the line returned may
// still come out unchanged.
// `from` is a line start inside a section, not the first byte of the
// script: the line feed before it is read. Reads nothing at or past `end`.
const char *find_section_line_to_handle(const char *from, const char *end);
