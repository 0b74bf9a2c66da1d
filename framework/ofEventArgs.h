#pragma once

// Argument of the framework's own events (update, exit). It carries nothing;
// it exists so that handlers of framework events have one common signature.
class ofEventArgs {};
