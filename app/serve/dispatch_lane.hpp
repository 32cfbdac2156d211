// One thread that runs jobs one at a time, in the order they were posted: serve mode's stand-in
// for the desktop's main thread, so command bodies never run concurrently.
//
//   DispatchLane lane;
//   lane.run([&] { reply = backend.dispatch(name, args); });   // waits for the reply
//
// Jobs posted from the lane itself run inline (a command that hands work to "the main thread"
// is already on it), so a job can never wait for itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ferrolune_app::serve {

class DispatchLane {
 public:
  DispatchLane();
  // Runs every job already posted, then joins the thread.
  ~DispatchLane();
  DispatchLane(const DispatchLane&) = delete;
  DispatchLane& operator=(const DispatchLane&) = delete;

  // Runs `job` on the lane and waits for it to finish. An exception thrown by the job is thrown
  // again here, in the caller.
  void run(std::function<void()> job);

  // Like run, but stops waiting after `timeout`: false then, and the job still runs when its turn
  // comes (it must own what it touches). True when it finished in time.
  [[nodiscard]] bool run_for(std::function<void()> job, std::chrono::milliseconds timeout);

  // The lane the calling thread is running a job for, or nullptr on any other thread.
  [[nodiscard]] static DispatchLane* current();

 private:
  struct Job;
  std::shared_ptr<Job> post(std::function<void()> job);
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ferrolune_app::serve
