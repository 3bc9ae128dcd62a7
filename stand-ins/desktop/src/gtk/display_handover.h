// Keeps the display server from seeing its last client leave while the program restarts.
#pragma once

namespace desktop::gtk {

// In the ending process, just before it re-executes: flushes the display connection and
// keeps it open across the exec (every other descriptor is closed by the exec), naming it
// to the new instance in the environment.
void hold_display_for_restart();

// In the new instance, before it opens its own display connection: takes the held one out
// of the environment (so children never see it). Returns the descriptor, or -1.
int take_held_display();

// Closes the held connection once the new instance has its own (or failed to open one).
void release_held_display(int fd);

}  // namespace desktop::gtk
