#pragma once
// The hands-free call bridge's stop, which BTA_Shutdown shares.

namespace chirpwell {

// Clears the bridge's active flag and joins its threads, the remote-to-local one first.
void StopHandsFreeBridge();

}  // namespace chirpwell
