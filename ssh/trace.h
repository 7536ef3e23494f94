#pragma once

// Diagnostic trace: one printf-style line on standard output, cut to 499 bytes.
int traceMessage(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
