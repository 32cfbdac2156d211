// Serve mode's event sink: every emitted event goes, as one Server-Sent Events message, to every
// connected event stream, in the order of the emit calls.
//
//   EventHub hub;                       // Backend backend(hub);
//   auto stream = hub.subscribe();      // one per GET /api/events
//   hub.emit("scan://done", "null");    // stream->next(…) yields "event: scan://done\ndata: null\n\n"
//
// emit never waits for a network write: it appends to each stream's own queue. A stream whose
// unread backlog would pass its byte limit (a client that stopped reading) is closed and dropped,
// alone, so a slow browser tab cannot stall the scan worker or grow memory without bound. A stream
// with nothing queued takes any single event, even one above the limit: every other client still
// gets it, and the events after it (scan://done).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.hpp"

namespace ferrolune_app::serve {

struct EventHubLimits {
  std::size_t max_streams = 8;                          // a new subscriber then ends the oldest
  std::size_t max_queued_bytes = std::size_t{8} << 20;  // per stream's backlog, before it is dropped
};

// The SSE text of one event: "event: NAME\ndata: LINE\n\n", with one data line per payload line.
[[nodiscard]] std::string sse_message(std::string_view name, std::string_view payload);

class EventStream;

class EventHub final : public EventSink {
 public:
  explicit EventHub(EventHubLimits limits = {});
  ~EventHub() override;
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // Queues the event for every open stream. Returns false only after close(); with no stream
  // connected the event is simply not seen by anyone, like a broadcast with no listener.
  bool emit(std::string_view name, std::string payload_json) override;

  // A new stream that receives every event emitted from now on; nullptr once the hub is closed.
  // With max_streams already open the oldest is ended: it is most likely a tab that was reloaded
  // or closed and whose dead connection has not been noticed yet, and refusing the new one would
  // leave a live page without events for good (EventSource does not retry a refused stream).
  // Dropping the pointer unsubscribes it.
  [[nodiscard]] std::shared_ptr<EventStream> subscribe();

  // Ends every stream and refuses new ones and new events (server shutdown).
  void close();

  [[nodiscard]] std::size_t stream_count() const;

 private:
  friend class EventStream;
  void unsubscribe(const EventStream* stream);

  EventHubLimits limits_;
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::vector<EventStream*> streams_;
};

class EventStream {
 public:
  enum class Wait { Data, Timeout, Closed };

  EventStream(EventHub& hub, std::size_t max_queued_bytes) : hub_(hub), max_queued_bytes_(max_queued_bytes) {}
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Waits up to `timeout` for queued messages. Data: `out` holds all of them, concatenated, and
  // the queue is empty again. Closed: the hub closed or this stream fell too far behind; `out` is
  // empty and the stream should end.
  Wait next(std::string& out, std::chrono::milliseconds timeout);

 private:
  friend class EventHub;
  void push(const std::string& message);  // hub mutex held
  void end();

  EventHub& hub_;
  const std::size_t max_queued_bytes_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::string queued_;
  std::size_t allowance_ = 0;  // the byte limit for the current backlog
  bool closed_ = false;
};

}  // namespace ferrolune_app::serve
