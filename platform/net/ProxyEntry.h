#pragma once
// One way to reach an address: straight, through an HTTP proxy (CONNECT for
// https), through a SOCKS5 proxy, or "ask this auto-configuration script".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::net {

struct ProxyEntry {
    enum class Type { Direct, Http, Socks, AutoConfigurationUrl };
    Type type = Type::Direct;
    std::string host;
    uint16_t port = 0;
    std::string user;  // from "http://user:password@host:port" settings
    std::string password;
    std::string pacUrl;  // for AutoConfigurationUrl

    bool isDirect() const { return type == Type::Direct; }
    // "host:port" with IPv6 bracketed; what a connection key records.
    std::string describe() const;
    friend bool operator==(const ProxyEntry&, const ProxyEntry&) = default;

    // A script's answer ("PROXY h:p; SOCKS5 h:p; DIRECT"). Entries we cannot use
    // (HTTPS proxies, SOCKS4) are left out; nothing usable means direct.
    static std::vector<ProxyEntry> parsePacResult(std::string_view result);
};

}  // namespace platform::net
