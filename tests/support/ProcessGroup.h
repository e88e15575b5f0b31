#pragma once
// What is left of a process group: for the tests of commands that must leave nothing running.

#include <sys/types.h>

// Whether a process of `group` is still there (not one that has ended and waits to be reaped).
bool ProcessGroupAlive(pid_t group);

// Whether the group is gone within a generous bound (a killed process takes a moment to end).
bool ProcessGroupGone(pid_t group);
