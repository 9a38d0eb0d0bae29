#include "sightline/process_ending.hpp"

#include <csignal>

#include <unistd.h>

#include "sightline/capture/ring_file_removal.hpp"

namespace sightline {
namespace {

constexpr int kTerminatingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};

void removeRingFileAndDie(int signal) {
  removeRingFileAtExit();
  // The signal stays blocked while this handler runs; with its default action back it is
  // delivered again on return and ends the process as usual.
  std::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

void removeRingFileOnTerminatingSignals() {
  struct sigaction action {};
  action.sa_handler = removeRingFileAndDie;
  sigemptyset(&action.sa_mask);
  for (const int signal : kTerminatingSignals) sigaddset(&action.sa_mask, signal);
  for (const int signal : kTerminatingSignals) {
    struct sigaction inherited {};
    if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

void endAtEndOfInput() {
  removeRingFileAtExit();
  ::_exit(0);
}

}  // namespace sightline
