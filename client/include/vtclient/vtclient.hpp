// libvtclient for C++: the C interface (vtclient.h) with ownership and
// exceptions. Header only: it adds nothing to the library's ABI.
//
// A request that does not get what it asked for throws vtc::Error, whose
// code() is the VTC_E_* number and reply() the answer when one came (a
// refusal: VTC_E_REFUSED). Thread safety as in vtclient.h: a Session may be
// shared by threads, its requests take turns.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vtclient/vtclient.h"

namespace vtc {

enum class Family { kCommandSet = VTC_COMMAND_SET, kLegacy = VTC_LEGACY };

// One answer: a copy of the C reply with its data as bytes.
class Reply {
 public:
  Reply() : raw_{} {}
  const vtc_reply& raw() const { return raw_; }
  vtc_reply* out() { return &raw_; }
  int32_t answer() const { return raw_.answer; }
  int32_t result() const { return raw_.result; }
  bool answered() const { return raw_.status == VTC_REPLY_ANSWERED; }
  // The answer's bytes from offset 36 on.
  std::vector<uint8_t> data() const {
    if (raw_.length <= VTC_DATA_OFFSET) return {};
    return std::vector<uint8_t>(raw_.frame + VTC_DATA_OFFSET, raw_.frame + raw_.length);
  }

 private:
  vtc_reply raw_;
};

class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& what, Reply reply = Reply())
      : std::runtime_error(what), code_(code), reply_(reply) {}
  int code() const { return code_; }
  const Reply& reply() const { return reply_; }

 private:
  int code_;
  Reply reply_;
};

class Config {
 public:
  Config() : config_(vtc_config_new(), vtc_config_free) {
    if (!config_) throw Error(VTC_E_NO_MEMORY, vtc_strerror(VTC_E_NO_MEMORY));
  }
  // "HOST", "HOST:PORT", "[IPV6]:PORT"; tried in the order added.
  Config& server(const std::string& server) {
    return Check(vtc_config_add_server(config_.get(), server.c_str()), "server " + server);
  }
  // Empty strings: the defaults (system CAs, no client certificate, the host's name).
  Config& tls(const std::string& ca_file = "", const std::string& cert_file = "",
              const std::string& key_file = "", const std::string& server_name = "") {
    auto c = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    return Check(
        vtc_config_set_tls(config_.get(), c(ca_file), c(cert_file), c(key_file), c(server_name)),
        "tls");
  }
  Config& timeout_ms(int milliseconds) {
    return Check(vtc_config_set_timeout(config_.get(), milliseconds), "timeout");
  }
  Config& reconnect_ms(int milliseconds) {
    return Check(vtc_config_set_reconnect(config_.get(), milliseconds), "reconnect");
  }
  const vtc_config* get() const { return config_.get(); }

 private:
  Config& Check(int code, const std::string& what) {
    if (code != VTC_OK) throw Error(code, what + ": " + vtc_strerror(code));
    return *this;
  }
  std::unique_ptr<vtc_config, void (*)(vtc_config*)> config_;
};

class Session {
 public:
  // Connects to the first server that answers; throws when none does.
  explicit Session(const Config& config) : session_(nullptr, vtc_close) {
    vtc_session* opened = nullptr;
    Take(opened, vtc_open(config.get(), &opened));
  }
  // Connects to any server announcing `instance` on the local network
  // (DNS-SD; "" any server), browsing at most wait_ms, then to the servers
  // `config` names; TLS ports only when `config` sets TLS. Throws when none
  // answers (VTC_E_NO_SERVER when none was found or named).
  static Session open_instance(const Config& config, const std::string& instance,
                               int wait_ms = 5000) {
    vtc_session* opened = nullptr;
    const int code = vtc_open_instance(config.get(), instance.c_str(), wait_ms, &opened);
    return Session(opened, code);
  }

  Reply login(std::string_view name, std::string_view id, uint16_t code,
              Family family = Family::kCommandSet) {
    const std::string name_z(name);
    return Run([&](vtc_reply* r) {
      return vtc_login(get(), F(family), name_z.c_str(), Bytes(id), id.size(), code, r);
    });
  }
  Reply verify(std::string_view id, uint16_t code, Family family = Family::kCommandSet) {
    return Run(
        [&](vtc_reply* r) { return vtc_verify(get(), F(family), Bytes(id), id.size(), code, r); });
  }
  Reply check(Family family = Family::kCommandSet) {
    return Run([&](vtc_reply* r) { return vtc_check(get(), F(family), r); });
  }
  Reply touch(Family family = Family::kCommandSet) {
    return Run([&](vtc_reply* r) { return vtc_touch(get(), F(family), r); });
  }
  std::vector<uint8_t> read(uint16_t start, uint16_t count, Family family = Family::kCommandSet) {
    return Run([&](vtc_reply* r) { return vtc_read(get(), F(family), start, count, r); }).data();
  }
  Reply write(uint16_t start, const std::vector<uint8_t>& data,
              Family family = Family::kCommandSet) {
    return Run([&](vtc_reply* r) {
      return vtc_write(get(), F(family), start, data.data(), data.size(), r);
    });
  }
  std::vector<uint8_t> serial(Family family = Family::kCommandSet) {
    return Run([&](vtc_reply* r) { return vtc_serial(get(), F(family), r); }).data();
  }
  Reply random(uint32_t seed, Family family = Family::kCommandSet) {
    return Run([&](vtc_reply* r) { return vtc_random(get(), F(family), seed, r); });
  }
  Reply status(Family family = Family::kCommandSet) {
    return Run([&](vtc_reply* r) { return vtc_status(get(), F(family), r); });
  }
  std::vector<uint8_t> crypt(uint16_t first, uint16_t second, const uint8_t (&block)[8]) {
    return Run([&](vtc_reply* r) { return vtc_crypt(get(), first, second, block, r); }).data();
  }
  Reply logout(Family family = Family::kCommandSet) {
    return Run([&](vtc_reply* r) { return vtc_logout(get(), F(family), r); });
  }
  // "HOST:PORT" of the server of the present connection.
  std::string server() { return vtc_server(get()); }
  vtc_session* get() const { return session_.get(); }

 private:
  Session(vtc_session* opened, int code) : session_(nullptr, vtc_close) { Take(opened, code); }
  // The session is kept before a failure throws, so the throw can read its last error.
  void Take(vtc_session* opened, int code) {
    session_.reset(opened);
    if (code != VTC_OK) Fail(code, Reply());
  }
  static int F(Family family) { return static_cast<int>(family); }
  static const uint8_t* Bytes(std::string_view text) {
    return reinterpret_cast<const uint8_t*>(text.data());
  }
  template <typename Call>
  Reply Run(Call call) {
    Reply reply;
    int code = call(reply.out());
    if (code != VTC_OK) Fail(code, reply);
    return reply;
  }
  [[noreturn]] void Fail(int code, const Reply& reply) {
    std::string detail = session_ ? vtc_last_error(session_.get()) : "";
    throw Error(code, detail.empty() ? vtc_strerror(code) : detail, reply);
  }
  std::unique_ptr<vtc_session, void (*)(vtc_session*)> session_;
};

}  // namespace vtc
