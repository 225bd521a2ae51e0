#pragma once
// The endpoint recording's stop, which BTA_Shutdown shares.

namespace chirpwell {

// Clears the recording's active flag, joins its thread and sets the level to 0.
void StopEndpointRecording();

}  // namespace chirpwell
