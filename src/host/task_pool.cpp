#include "host/task_pool.hpp"

#include <pthread.h>

namespace ovd::host {

TaskPool::TaskPool(std::string name, unsigned threads) : name_(std::move(name)) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { run(); });
    pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard l(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::post(std::function<void()> job) {
  {
    std::lock_guard l(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

std::size_t TaskPool::pending() const {
  std::lock_guard l(mu_);
  return jobs_.size();
}

void TaskPool::run() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock l(mu_);
      cv_.wait(l, [&] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace ovd::host
