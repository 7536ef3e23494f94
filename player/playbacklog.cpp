/*
 * Defines the category; messages below info are dropped by default.
 */
#include "player/playbacklog.h"

Q_LOGGING_CATEGORY(lcPlayback, "daradorirav.playback", QtInfoMsg)
