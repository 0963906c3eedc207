#include <gtest/gtest.h>

#include "platform/net/HttpRequestMessage.h"
#include "platform/net/NetError.h"
#include "platform/net/Url.h"

using platform::net::HttpHeaders;
using platform::net::HttpRequestMessage;
using platform::net::Url;

namespace {

HttpRequestMessage request(const std::string& method, const std::string& url) {
    return HttpRequestMessage(method, *Url::parse(url));
}

}  // namespace

TEST(NetUrl, ParsesTheParts) {
    auto u = Url::parse("HTTPS://Us%40er:p%3Ass@Example.COM:8443/a/b?x=1&y=%20#frag");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme(), "https");
    EXPECT_EQ(u->host(), "example.com");
    EXPECT_EQ(u->port(), 8443);
    EXPECT_EQ(u->user(), "Us@er");
    EXPECT_EQ(u->password(), "p:ss");
    EXPECT_EQ(u->pathAndQuery(), "/a/b?x=1&y=%20");
    EXPECT_EQ(u->authority(), "example.com:8443");
    EXPECT_EQ(u->absoluteString(), "https://example.com:8443/a/b?x=1&y=%20");

    auto v6 = Url::parse("http://[::1]:8080");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host(), "::1");
    EXPECT_EQ(v6->pathAndQuery(), "/");
    EXPECT_EQ(v6->hostAndPort(), "[::1]:8080");
}

TEST(NetUrl, RefusesWhatCouldBreakARequestLine) {
    for (const char* bad :
         {"http://", "nohost", "http://a b/", "http://h/\r\nX: y", "http://h:0/", "http://h:65536/",
          "http://h:12x/", "http://[::1/", "://h/", "http://h/\x01"}) {
        EXPECT_FALSE(Url::parse(bad)) << bad;
    }
}

TEST(NetRequestMessage, OriginFormAddsHostAndKeepsFieldOrder) {
    auto m = request("GET", "http://example.com/path?q=1");
    m.setHeader("User-Agent", "ua");
    m.setHeader("Accept-Encoding", "gzip");
    ASSERT_FALSE(m.validate());
    EXPECT_EQ(m.serializeHead(HttpRequestMessage::Target::Origin),
              "GET /path?q=1 HTTP/1.1\r\nHost: example.com\r\nUser-Agent: ua\r\n"
              "Accept-Encoding: gzip\r\n\r\n");
}

TEST(NetRequestMessage, HostOmitsDefaultPortsAndBracketsIpv6) {
    EXPECT_NE(request("GET", "https://h:443/").serializeHead({}).find("Host: h\r\n"),
              std::string::npos);
    EXPECT_NE(request("GET", "http://h:8080/").serializeHead({}).find("Host: h:8080\r\n"),
              std::string::npos);
    EXPECT_NE(
        request("GET", "http://[fe80::1]:81/").serializeHead({}).find("Host: [fe80::1]:81\r\n"),
        std::string::npos);
    auto own = request("GET", "http://h/");
    own.setHeader("host", "other");
    EXPECT_EQ(own.serializeHead({}), "GET / HTTP/1.1\r\nhost: other\r\n\r\n");
}

TEST(NetRequestMessage, AbsoluteFormAndHttp10) {
    HttpRequestMessage m("PUT", *Url::parse("http://u:p@h:81/x"),
                         HttpRequestMessage::Version::Http10);
    EXPECT_EQ(m.serializeHead(HttpRequestMessage::Target::Absolute),
              "PUT http://h:81/x HTTP/1.0\r\nHost: h:81\r\n\r\n");
}

TEST(NetRequestMessage, RefusesHeaderInjection) {
    auto crlf = request("GET", "http://h/");
    crlf.setHeader("X-A", "v\r\nInjected: 1");
    EXPECT_TRUE(crlf.validate());
    auto nul = request("GET", "http://h/");
    nul.setHeader("X-A", std::string("v\0w", 3));
    EXPECT_TRUE(nul.validate());
    auto name = request("GET", "http://h/");
    name.setHeader("X A", "v");
    EXPECT_TRUE(name.validate());
    auto method = request("GE T", "http://h/");
    auto err = method.validate();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->domain(), platform::net::kHttpErrorDomain);
}

TEST(NetHeaders, CaseInsensitiveJoinedAndReplaced) {
    HttpHeaders h;
    h.add("Set-Cookie", "a=1");
    h.add("X-Other", "x");
    h.add("set-cookie", "b=2");
    EXPECT_EQ(h.get("SET-COOKIE"), "a=1, b=2");
    EXPECT_EQ(h.values("Set-Cookie").size(), 2u);
    h.set("SET-cookie", "c=3");
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h.fields()[0].first, "SET-cookie");
    EXPECT_EQ(h.get("set-cookie"), "c=3");
    h.remove("x-other");
    EXPECT_FALSE(h.contains("X-Other"));
    EXPECT_FALSE(h.get("missing"));
}
