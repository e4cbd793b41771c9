#pragma once
// A UDP relay on loopback in front of a simulated device, for tests that change, hold or lose the
// device's answers on their way back.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace nbx::test {

class UdpRelay {
 public:
  // What goes back for one answer of the device: the bytes to send, or nothing to lose it. It may
  // wait; it runs on the relay's thread.
  using Answer = std::function<std::optional<std::string>(std::string)>;

  // Listens at `front:port` and forwards each request to `device:port` (host-order IPv4
  // addresses), waiting up to `answerWait` for the device's answer.
  UdpRelay(std::uint32_t front, std::uint32_t device, int port, Answer answer,
           std::chrono::milliseconds answerWait = std::chrono::milliseconds(100));
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  // False when the front address could not be bound.
  bool bound() const { return bound_; }
  // Answers of the device received so far.
  int answers() const { return answers_.load(); }

 private:
  void run(std::uint32_t device, int port);

  Answer answer_;
  int front_ = -1, back_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> answers_{0};
  std::thread thread_;
};

}  // namespace nbx::test
