#include "script/report.h"

#include "platform/platform.h"

void report_failure(const char *before, const char *name, const char *after) {
    const char *pieces[] = {before, name, after};
    platform_write_error(pieces, 3);
}
