/*
 * Hands closures from other threads to one worker thread through a mutex-guarded queue. post wakes
 * loop, which runs the oldest job and then signals that job's own condition variable, where run or
 * run_for waits. A thread-local pointer marks the worker, so calls made from it run inline.
 */
#include "serve/dispatch_lane.hpp"

#include <exception>

namespace ferrolune_app::serve {
namespace {
thread_local DispatchLane* current_lane = nullptr;
}

// Held by both lane and waiter, so it outlives a run_for that timed out.
struct DispatchLane::Job {
  std::function<void()> fn;
  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
  std::exception_ptr error;
};

// thread_ is declared last, so the mutex, queue and flag that loop uses exist before it starts.
DispatchLane::DispatchLane() : thread_([this] { loop(); }) {}

DispatchLane::~DispatchLane() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

DispatchLane* DispatchLane::current() { return current_lane; }

std::shared_ptr<DispatchLane::Job> DispatchLane::post(std::function<void()> fn) {
  auto job = std::make_shared<Job>();
  job->fn = std::move(fn);
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(job);
  }
  wake_.notify_one();
  return job;
}

void DispatchLane::run(std::function<void()> job) {
  if (current_lane == this) {
    job();
    return;
  }
  const auto posted = post(std::move(job));
  std::unique_lock lock(posted->mutex);
  posted->finished_cv.wait(lock, [&] { return posted->finished; });
  if (posted->error) std::rethrow_exception(posted->error);
}

bool DispatchLane::run_for(std::function<void()> job, std::chrono::milliseconds timeout) {
  if (current_lane == this) {
    job();
    return true;
  }
  const auto posted = post(std::move(job));
  std::unique_lock lock(posted->mutex);
  return posted->finished_cv.wait_for(lock, timeout, [&] { return posted->finished; });
}

void DispatchLane::loop() {
  current_lane = this;
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Stopping alone does not end the loop; queued jobs run first.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    std::exception_ptr error;
    try {
      job->fn();
    } catch (...) {
      error = std::current_exception();
    }
    // Destroys the captures before the waiter wakes, since they may refer to its stack.
    job->fn = nullptr;
    {
      std::lock_guard lock(job->mutex);
      job->error = error;
      job->finished = true;
    }
    job->finished_cv.notify_all();
  }
}

}  // namespace ferrolune_app::serve
