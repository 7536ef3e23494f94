#pragma once

#include <QLoggingCategory>

// Traces of playback: the reader's pulls and pre-reads, the output's reports.
// Off unless enabled: QT_LOGGING_RULES="daradorirav.playback.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcPlayback)
