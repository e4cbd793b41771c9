/*
 * Stands between a client and a device on UDP and handles one exchange at a time. The constructor
 * opens both sockets and starts a thread only if the front address could be bound; that thread
 * receives a request, passes it to the device, waits for one answer and lets the callback decide
 * what goes back. The stop flag and the answer counter are atomic because other threads use them
 * while the loop runs.
 */
#include "platform/testing/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nbx::test {

namespace {

sockaddr_in udpAddress(std::uint32_t address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

// The wait is split into whole seconds and microseconds: 1500 ms gives 1 s and 500000 us.
void setReceiveTimeout(int fd, std::chrono::milliseconds wait) {
  timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

UdpRelay::UdpRelay(std::uint32_t front, std::uint32_t device, int port, Answer answer,
                   std::chrono::milliseconds answerWait)
    : answer_(std::move(answer)) {
  front_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  back_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in at = udpAddress(front, port);
  bound_ = front_ >= 0 && back_ >= 0 && ::bind(front_, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
  // A bounded wait on the front socket lets the loop look at the stop flag even when no request
  // comes.
  setReceiveTimeout(front_, std::chrono::milliseconds(100));
  setReceiveTimeout(back_, answerWait);
  if (bound_) thread_ = std::thread([this, device, port] { run(device, port); });
}

UdpRelay::~UdpRelay() {
  stop_ = true;
  // The thread must have ended before the sockets it reads are closed.
  if (thread_.joinable()) thread_.join();
  if (front_ >= 0) ::close(front_);
  if (back_ >= 0) ::close(back_);
}

void UdpRelay::run(std::uint32_t device, int port) {
  const sockaddr_in to = udpAddress(device, port);
  while (!stop_) {
    char b[65536];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const ssize_t n = ::recvfrom(front_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n <= 0) continue;
    ::sendto(back_, b, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const ssize_t m = ::recv(back_, b, sizeof b, 0);
    if (m <= 0) continue;
    // Counted before the callback runs, so an answer that the callback drops or holds is included.
    ++answers_;
    const std::optional<std::string> out = answer_(std::string(b, static_cast<size_t>(m)));
    if (out) ::sendto(front_, out->data(), out->size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
  }
}

}  // namespace nbx::test
