/*
 * Forwards each application operation to the hooks object held in one atomic pointer, so with none
 * installed each call does nothing and HandleOneMessage answers false; it also keeps the main
 * thread's id, the process-wide lock and a sleep that yields for zero or less.
 */
#include "platform/Application.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<TApplicationHooks*> g_hooks{nullptr};

std::thread::id& MainThreadId() {
  static std::thread::id id = std::this_thread::get_id();
  return id;
}

}  // namespace

TApplicationHooks* SetApplicationHooks(TApplicationHooks* hooks) { return g_hooks.exchange(hooks); }

TApplicationHooks* ApplicationHooks() { return g_hooks.load(); }

namespace Application {

void ProcessMessages() {
  if (TApplicationHooks* hooks = g_hooks.load()) hooks->ProcessMessages();
}

bool HandleOneMessage() {
  // Loads the pointer once, so MessageWaiting and HandleMessage go to the same hooks even if
  // another thread swaps them in between.
  TApplicationHooks* hooks = g_hooks.load();
  if (hooks == nullptr || !hooks->MessageWaiting()) return false;
  hooks->HandleMessage();
  return true;
}

void ShowException(const std::exception& error) {
  if (TApplicationHooks* hooks = g_hooks.load()) hooks->ShowException(error);
}

}  // namespace Application

void MarkMainThread() { MainThreadId() = std::this_thread::get_id(); }

bool IsMainThread() { return std::this_thread::get_id() == MainThreadId(); }

std::mutex& ProcessLock() {
  static std::mutex lock;
  return lock;
}

void SleepMs(int milliseconds) {
  if (milliseconds <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
