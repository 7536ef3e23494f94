#pragma once

#include <QByteArray>

// Redirects the process's standard output into a pipe while it lives, so that
// tests can read what traceMessage wrote.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Everything written since construction or the previous call.
    QByteArray take();

private:
    int m_savedStdout = -1;
    int m_readEnd = -1;
};

// Number of open socket descriptors of this process.
int openSocketCount();
