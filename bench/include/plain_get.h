#pragma once
// Plain SNMPv1 GETs (or SETs) of the system description by net-snmp's own library, one session per device,
// all devices asked at once with at most `inFlight` requests outstanding: the peer rate the
// secured benchmarks compare with.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/large_fd_set.h>

#include <chrono>
#include <string>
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
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (answered() < n && std::chrono::steady_clock::now() < end) {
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
    return answered();
  }

 private:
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
