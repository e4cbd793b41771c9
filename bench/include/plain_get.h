#pragma once
// Plain SNMPv1 GETs (or SETs) of the system description by net-snmp's own library, one session per device,
// all devices asked at once with at most `inFlight` requests outstanding: the peer rate the
// secured benchmarks compare with. SetRound sends each device a series of SET PDUs plainly, the
// next one when the device has answered the last, as an update run does.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/large_fd_set.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nbx::bench {

class PlainGetSessions {
 public:
  // False when a session cannot be opened.
  bool Open(const std::vector<std::string>& addresses, int port) {
    for (const std::string& a : addresses) {
      netsnmp_session s;
      snmp_sess_init(&s);
      s.version = SNMP_VERSION_1;
      std::string peer = "udp:" + a + ":" + std::to_string(port);
      s.peername = const_cast<char*>(peer.c_str());
      s.community = reinterpret_cast<u_char*>(const_cast<char*>("public"));
      s.community_len = 6;
      s.callback = Callback;
      s.timeout = 5000000;
      void* open = snmp_sess_open(&s);
      if (!open) return false;
      sessions_.push_back(open);
    }
    netsnmp_large_fd_set_init(&fds_, static_cast<int>(sessions_.size()) + 64);
    fdsReady_ = true;
    return true;
  }
  ~PlainGetSessions() {
    if (fdsReady_) netsnmp_large_fd_set_cleanup(&fds_);
    for (void* s : sessions_) snmp_sess_close(s);
  }
  // Asks every device once (a SET writes `setValue` to the system description, which a device
  // answers when it takes plain requests); the number of answers within 30 s.
  int Round(int inFlight, int pdu = SNMP_MSG_GET, const std::string& setValue = {}) {
    const int n = static_cast<int>(sessions_.size());
    answered() = 0;
    int sent = 0;
    oid name[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
    auto top = [&] {
      for (; sent < n && sent - answered() < inFlight; ++sent) {
        netsnmp_pdu* p = snmp_pdu_create(pdu);
        if (pdu == SNMP_MSG_SET)
          snmp_pdu_add_variable(p, name, 9, ASN_OCTET_STR, setValue.data(), setValue.size());
        else
          snmp_add_null_var(p, name, 9);
        if (!snmp_sess_async_send(sessions_[sent], p, Callback, nullptr)) snmp_free_pdu(p);
      }
    };
    top();
    Wait(n, top);
    return answered();
  }

  // One object of a SET: its name, net-snmp's type and the value's bytes (an integer's as a long).
  struct Object {
    std::vector<oid> name;
    u_char type = ASN_OCTET_STR;
    std::string value;
  };
  // Sends every device the PDUs in turn (at most `inFlight` devices started and unfinished); the
  // number of devices whose every PDU was answered within 30 s.
  int SetRound(const std::vector<std::vector<Object>>& pdus, int inFlight) {
    const int n = static_cast<int>(sessions_.size());
    answered() = 0;
    steps().assign(static_cast<std::size_t>(n), 0);
    done() = 0;
    int started = 0;
    auto send = [&](int device) {
      const std::size_t step = steps()[static_cast<std::size_t>(device)];
      netsnmp_pdu* p = snmp_pdu_create(SNMP_MSG_SET);
      for (const Object& o : pdus[step]) {
        long number = 0;
        if (o.type == ASN_INTEGER) {
          for (std::size_t i = 0; i < 4 && i < o.value.size(); ++i)
            number |= static_cast<long>(static_cast<unsigned char>(o.value[i])) << (8 * i);
          snmp_pdu_add_variable(p, o.name.data(), o.name.size(), o.type, &number, sizeof number);
        } else {
          snmp_pdu_add_variable(p, o.name.data(), o.name.size(), o.type, o.value.data(), o.value.size());
        }
      }
      if (!snmp_sess_async_send(sessions_[static_cast<std::size_t>(device)], p, SetCallback,
                                reinterpret_cast<void*>(static_cast<std::intptr_t>(device))))
        snmp_free_pdu(p);
    };
    auto top = [&] {
      for (int d : readyDevices()) {
        if (++steps()[static_cast<std::size_t>(d)] < pdus.size())
          send(d);
        else
          ++done();
      }
      readyDevices().clear();
      for (; started < n && started - done() < inFlight; ++started) send(started);
    };
    if (pdus.empty()) return n;
    top();
    Wait(n, top, [] { return done(); });
    return done();
  }

 private:
  template <class Top, class Count>
  void Wait(int n, Top& top, Count count) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (count() < n && std::chrono::steady_clock::now() < end) {
      NETSNMP_LARGE_FD_ZERO(&fds_);
      int maxfd = 0;
      for (void* s : sessions_) {
        int nfds = 0, block = 1;
        struct timeval tv {};
        snmp_sess_select_info2(s, &nfds, &fds_, &tv, &block);
        if (nfds > maxfd) maxfd = nfds;
      }
      struct timeval tv {0, 100000};
      if (netsnmp_large_fd_set_select(maxfd, &fds_, nullptr, nullptr, &tv) > 0)
        for (void* s : sessions_) snmp_sess_read2(s, &fds_);
      top();
    }
  }
  template <class Top>
  void Wait(int n, Top& top) {
    Wait(n, top, [] { return answered(); });
  }
  static std::vector<std::size_t>& steps() {
    static std::vector<std::size_t> v;
    return v;
  }
  static std::vector<int>& readyDevices() {
    static std::vector<int> v;
    return v;
  }
  static int& done() {
    static int n = 0;
    return n;
  }
  static int SetCallback(int op, netsnmp_session*, int, netsnmp_pdu*, void* magic) {
    if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE)
      readyDevices().push_back(static_cast<int>(reinterpret_cast<std::intptr_t>(magic)));
    return 1;
  }
  static int& answered() {
    static int n = 0;
    return n;
  }
  static int Callback(int op, netsnmp_session*, int, netsnmp_pdu*, void*) {
    if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE) ++answered();
    return 1;
  }
  std::vector<void*> sessions_;
  netsnmp_large_fd_set fds_{};
  bool fdsReady_ = false;
};

}  // namespace nbx::bench
