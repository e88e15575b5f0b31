/*
 * Scans /proc to tell whether any process still belongs to a process group, reading the group id
 * from each process's stat line. ProcessGroupGone repeats that scan every 20 ms until the group is
 * empty or 20 seconds have passed.
 */
#include "support/ProcessGroup.h"

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

bool ProcessGroupAlive(pid_t group) {
  DIR* proc = ::opendir("/proc");
  bool alive = false;
  // If /proc cannot be opened, the loop never runs and the group counts as not alive.
  while (dirent* entry = proc != nullptr ? ::readdir(proc) : nullptr) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    // Entries without a readable stat file, such as "." and "..", are skipped. The fields are
    // taken after the last ')' because a process name may itself contain spaces or parentheses.
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    // After the name: the state, the parent, the process group.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    char state = 0;
    long parent = 0;
    long processGroup = 0;
    fields >> state >> parent >> processGroup;
    alive = alive || (processGroup == group && state != 'Z' && state != 'X');
  }
  if (proc != nullptr) ::closedir(proc);
  return alive;
}

bool ProcessGroupGone(pid_t group) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ProcessGroupAlive(group)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
