/*
 * Formats into a fixed buffer first, so an overlong message is cut while its line end still gets
 * out.
 */
#include "ssh/trace.h"

#include <cstdarg>
#include <cstdio>

int traceMessage(const char *format, ...)
{
    char buffer[500];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::fputs(buffer, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
}
