#include "serve/event_hub.hpp"

#include <algorithm>

namespace ferrolune_app::serve {

std::string sse_message(std::string_view name, std::string_view payload) {
  std::string message;
  message.reserve(name.size() + payload.size() + 16);
  message.append("event: ").append(name).append("\n");
  // A line break inside a data field would end it early; each line gets its own "data:" field and
  // the browser joins them with "\n" again.
  std::size_t pos = 0;
  for (;;) {
    const std::size_t end = payload.find_first_of("\r\n", pos);
    message.append("data: ").append(payload.substr(pos, end - pos)).append("\n");
    if (end == std::string_view::npos) break;
    pos = end + (payload.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  message.append("\n");
  return message;
}

EventHub::EventHub(EventHubLimits limits) : limits_(limits) {}

EventHub::~EventHub() { close(); }

bool EventHub::emit(std::string_view name, std::string payload_json) {
  const std::string message = sse_message(name, payload_json);
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  for (EventStream* stream : streams_) stream->push(message);
  return true;
}

std::shared_ptr<EventStream> EventHub::subscribe() {
  std::lock_guard lock(mutex_);
  if (closed_ || limits_.max_streams == 0) return nullptr;
  if (streams_.size() >= limits_.max_streams) {
    streams_.front()->end();
    streams_.erase(streams_.begin());
  }
  auto stream = std::make_shared<EventStream>(*this, limits_.max_queued_bytes);
  streams_.push_back(stream.get());
  return stream;
}

void EventHub::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (EventStream* stream : streams_) stream->end();
}

std::size_t EventHub::stream_count() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

void EventHub::unsubscribe(const EventStream* stream) {
  std::lock_guard lock(mutex_);
  streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

EventStream::~EventStream() { hub_.unsubscribe(this); }

void EventStream::push(const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // A stream that has kept up takes any single event, however large, and the usual backlog
    // after it: one event above the limit must not end every stream, nor cost them the events
    // that follow (scan://done).
    if (queued_.empty()) allowance_ = max_queued_bytes_ + (message.size() > max_queued_bytes_ ? message.size() : 0);
    if (queued_.size() + message.size() > allowance_) {
      closed_ = true;
      queued_.clear();
      queued_.shrink_to_fit();
    } else {
      queued_.append(message);
    }
  }
  ready_.notify_one();
}

void EventStream::end() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_one();
}

EventStream::Wait EventStream::next(std::string& out, std::chrono::milliseconds timeout) {
  out.clear();
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [&] { return closed_ || !queued_.empty(); });
  if (closed_) return Wait::Closed;
  if (queued_.empty()) return Wait::Timeout;
  out.swap(queued_);
  return Wait::Data;
}

}  // namespace ferrolune_app::serve
