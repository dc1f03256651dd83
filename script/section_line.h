// The handler the scanner calls for each content line of a section.
#pragma once

#include "script/line.h"
#include "script/output.h"

// Writes what replaces `line` (never a tag line) to `out`, possibly nothing.
// Returns 1 when a rule changed something, else 0.
int handle_section_line(Line line, Output *out);
