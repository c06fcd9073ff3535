// The leak checker of sanitizer builds reads these defaults from the executable.
//
// SDL's X11 video keeps a D-Bus connection for the screen saver and input methods and, on
// purpose, never shuts libdbus down; what libdbus keeps for the process is not ours, and a
// report of it would make every sanitized run of the installer on a display fail at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
