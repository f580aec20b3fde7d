// The longest time the GUI thread's event loop goes without turning, for the
// benchmarks that hold the window to a responsiveness goal: a 1 ms timer
// notes the time since its last turn at each turn.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace velmora_bench {

class LoopGapMeter {
 public:
  // Measures from now on, while the loop runs (the caller turns it).
  LoopGapMeter() {
    tick_.setInterval(1);
    QObject::connect(&tick_, &QTimer::timeout, [this] {
      longest_ = std::max(longest_, Current());
      turn_.restart();
    });
    turn_.start();
    tick_.start();
  }

  // The longest gap so far in seconds, the one still open included.
  double Longest() const { return std::max(longest_, Current()); }

 private:
  double Current() const { return double(turn_.nsecsElapsed()) * 1e-9; }

  double longest_ = 0;
  QElapsedTimer turn_;
  QTimer tick_;
};

}  // namespace velmora_bench
