// SPDX-License-Identifier: Apache-2.0
// Live handles of one kind: a mutex-guarded map from handle value to the
// object it names. Values come from one process-wide counter, so they are
// never reused and a handle of one kind never names an object of another.
#ifndef TELKODA_WINAPI_HANDLEREGISTRY_H
#define TELKODA_WINAPI_HANDLEREGISTRY_H

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace telkoda::winapi {

ULONG_PTR nextHandleValue();

template <class T>
class HandleRegistry {
 public:
  ULONG_PTR add(std::shared_ptr<T> object) {
    const ULONG_PTR value = nextHandleValue();
    std::lock_guard<std::mutex> lock(mutex_);
    objects_.emplace(value, std::move(object));
    return value;
  }

  std::shared_ptr<T> find(ULONG_PTR value) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = objects_.find(value);
    return it == objects_.end() ? nullptr : it->second;
  }

  std::shared_ptr<T> remove(ULONG_PTR value) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = objects_.find(value);
    if (it == objects_.end()) return nullptr;
    std::shared_ptr<T> object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<ULONG_PTR, std::shared_ptr<T>> objects_;
};

}  // namespace telkoda::winapi

#endif
