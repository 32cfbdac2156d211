// A value behind its own mutex with a poisoned mark.
//
//   Guarded<Basket> basket;
//   if (auto b = basket.lock()) (*b)->items.clear(); else return state_poisoned();
//
// A C++ mutex is not poisoned by an exception, so the access handle does it: when the handle is
// destroyed while an exception unwinds through its scope, the value is marked poisoned, because it
// may have been left half-changed. Every later `lock` then fails, and callers answer
// "state poisoned" instead of reading a broken value.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace ferrolune_app {

template <typename T>
class Guarded {
 public:
  class Access {
   public:
    Access(Access&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    Access& operator=(Access&&) = delete;
    ~Access() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->poisoned_ = true;
      }
    }
    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }

   private:
    friend class Guarded;
    Access(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Waits for the lock; nothing when the value is poisoned.
  [[nodiscard]] std::optional<Access> lock() {
    std::unique_lock<std::mutex> l(mutex_);
    if (poisoned_) return std::nullopt;
    return Access(this, std::move(l));
  }

  // Takes the lock only if it is free at once; nothing when it is busy or poisoned.
  [[nodiscard]] std::optional<Access> try_lock() {
    std::unique_lock<std::mutex> l(mutex_, std::try_to_lock);
    if (!l.owns_lock() || poisoned_) return std::nullopt;
    return Access(this, std::move(l));
  }

  // Marks the value poisoned, as an exception inside a lock scope would.
  void poison() {
    std::lock_guard<std::mutex> l(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace ferrolune_app
