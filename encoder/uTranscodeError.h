#pragma once
// What the whole-recording transcodes raise, and what they count while they go on recording
// past a failed write or a refused frame so that the end of the job can report it.

#include "SysUtils.h"

// A whole-recording transcode failed; the message names the step.
VARNHOLT_EXCEPTION(ETranscodeError, Exception);

struct TTranscodeFailures {
    int FailedWrites = 0;    // packets the muxer did not take
    int RefusedFrames = 0;   // frames an encoder did not take
    int DecodeFailures = 0;  // packets the decoder did not take
};
