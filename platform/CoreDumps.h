#pragma once
// A process that will hold a password or token keeps it out of core dumps: called as the first
// thing in main, before any settings file, password or message is read, and left so for the whole
// run. The process is made not dumpable (no core file, and no other user's process may trace it or
// read its memory), and its core file size limit is 0, soft and hard, so that nothing it starts
// later can turn dumps back on.

// Answers false when either step failed (the caller runs on: nothing better can be done then).
bool DisableCoreDumps() noexcept;
