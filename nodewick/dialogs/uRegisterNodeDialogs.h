#pragma once
// The node dialogs that Nodewick offers, registered with TNodeDialogs by their class names.

// Registers every node dialog; main() calls it once before the main window opens.
void RegisterNodeDialogs();
