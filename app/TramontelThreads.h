#pragma once

// The program's threads, in one place: which exist, who starts them, what
// runs on each. Each class's own comment says which of them touch it and
// what guards what they share.
//
// main thread
//   The framework's (ofAppRunner, freeglut's loop). TramontelApp's setup(),
//   update(), draw() and key handling: reading, applying and saving the
//   settings, opening and closing the MIDI devices, starting and stopping
//   the OSC input, the status window. Every object is made and destroyed
//   here.
//
// console writer (ofConsole, started first thing in main)
//   Writes what every other thread printed to the real standard output and
//   error, so that printing never waits for a slow terminal. On Windows
//   also a pump thread per pipe and a flusher (ofConsoleWin32.cpp).
//
// device watchers (ofxMidiDevice, one per MIDI device, started by
//   ofxMidiDevices::open() and each device made anew)
//   The device's rounds: listing ports, opening and closing its input, its
//   never-written output and its return output as controllers come and go,
//   following the MIDI system as it goes away and comes back. With ALSA, an
//   announcements thread (ofxMidiAlsaAnnouncements) wakes them when ports
//   change.
//
// MIDI library's thread (RtMidi's: ALSA's input thread, or JACK's process
//   callback; one per open input)
//   Copies each incoming message into the input's hand-off (ofxMidiHandOff)
//   and, for a lone message, delivers it at once.
//
// MIDI delivery threads (ofxMidiHandOff, one per open input, started when
//   the input opens)
//   Run the listeners for every message of a burst: TramontelConverter's
//   newMidiMessage() (the OSC message built and sent to every destination,
//   the window's text, the console line) and the settings registry's
//   (TramontelConfig). With several devices, several at once. "MIDI
//   delivery threads" in the classes' comments means these and the
//   library's thread for a lone message.
//
// host lookups (ofxOscHostLookup, one per series, started by
//   TramontelDestination::point() for a name)
//   Look an OSC destination's host up and put its sender in place; never
//   joined, since nothing can cancel a name lookup.
//
// OSC input (TramontelOscIn, made when OSC_IN_PORT is first set)
//   receiving thread (ofxOscReceiveLoop, started by listen()): parses each
//   datagram and plays its messages due now to the controllers;
//   scheduling thread (TramontelOscIn's own): plays the messages of
//   bundles timed ahead at their time and says the drops.
//
// (The settings registry's OSC receiver, ofxConfig::startOscReceive(),
// would run a receiving thread of its own; the program does not start it.)
//
// settings watcher (ofxConfigFileWatcher, started by TramontelApp)
//   Waits for the settings file to change on disk; the main thread takes
//   the change once per frame.
//
// exit deadline (ofxMidiExitDeadline, while the MIDI devices close at the
//   end)
//   Ends the process should closing hang in the MIDI system.
//
// Order at the end (TramontelApp's destructor): the OSC input first (its
// threads write to the devices), then the MIDI devices (their watchers and
// delivery threads end; nothing reaches the converter or the registry any
// more), then the converter and its destinations.
