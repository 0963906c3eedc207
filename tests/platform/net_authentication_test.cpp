#include <gtest/gtest.h>

#include <cstring>

#include "base/Random.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/Hmac.h"
#include "platform/net/AuthChallenge.h"
#include "platform/net/HttpAuthentication.h"
#include "platform/net/HttpResponseParser.h"
#include "platform/net/Md4.h"
#include "platform/net/Ntlm.h"

using namespace platform::net;
namespace crypto = platform::crypto;

namespace {

HttpResponseHead head(const std::string& text) {
    HttpResponseParser p;
    base::Data body;
    p.consume(reinterpret_cast<const uint8_t*>(text.data()), text.size(), body);
    EXPECT_TRUE(p.headComplete()) << text;
    return p.head();
}

std::string hexOf(const std::array<uint8_t, 16>& a) {
    return crypto::Digest::hex(a);
}

ntlm::Bytes fromHex(const std::string& h) {
    ntlm::Bytes out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

HttpRequestMessage get(const std::string& url) {
    return HttpRequestMessage("GET", *Url::parse(url));
}

}  // namespace

TEST(NetMd4, Rfc1320Vectors) {
    EXPECT_EQ(hexOf(md4("")), "31d6cfe0d16ae931b73c59d7e0c089c0");
    EXPECT_EQ(hexOf(md4("a")), "bde52cb31de33e46245e05fbdbd6fb24");
    EXPECT_EQ(hexOf(md4("abc")), "a448017aaf21d8525fc10ae87aa6729d");
    EXPECT_EQ(hexOf(md4("message digest")), "d9130a8164549fe818874806e1c7014b");
    EXPECT_EQ(hexOf(md4("abcdefghijklmnopqrstuvwxyz")), "d79e1c308aa5bbcdeea8ed63df412da9");
    EXPECT_EQ(
        hexOf(md4(
            "12345678901234567890123456789012345678901234567890123456789012345678901234567890")),
        "e33b4ddc9c38f2199c3e7b164fcc0536");
}

TEST(NetNtlm, MsNlmpV2Vectors) {
    // The NTLMv2 example of the published protocol document: User/Domain/Password,
    // server challenge 0123456789abcdef, client challenge aa..., time 0.
    auto key = ntlm::ntowfV2("Password", "User", "Domain");
    EXPECT_EQ(crypto::Digest::hex(key), "0c868a403bfd7a93a3001ef22ef02e3f");
    std::array<uint8_t, 8> server{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    std::array<uint8_t, 8> client;
    client.fill(0xaa);
    auto info = fromHex(
        "02000c0044006f006d00610069006e0001000c005300650072007600650072000000"
        "0000");
    auto r = ntlm::computeV2(key, server, client, 0, info);
    EXPECT_EQ(crypto::Digest::hex(r.lmResponse),
              "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    EXPECT_EQ(crypto::Digest::hex(std::span(r.ntResponse).first(16)),
              "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(crypto::Digest::hex(r.sessionBaseKey), "8de40ccadbc14a82f15cb0ad0de95ca3");
}

TEST(NetNtlm, MessagesRoundTripAndRefuseGarbage) {
    auto neg = ntlm::negotiateMessage();
    ASSERT_EQ(neg.size(), 32u);
    EXPECT_EQ(std::string(neg.begin(), neg.begin() + 7), "NTLMSSP");

    ntlm::Bytes challenge(48, 0);
    std::memcpy(challenge.data(), "NTLMSSP", 8);
    challenge[8] = 2;
    challenge[20] = 0x01;
    challenge[22] = 0x80;  // target info present
    challenge[40] = 4;
    challenge[44] = 100;  // offset past the end
    EXPECT_FALSE(ntlm::parseChallenge(challenge));
    challenge[44] = 48;
    challenge.insert(challenge.end(), {0, 0, 0, 0});
    auto parsed = ntlm::parseChallenge(challenge);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->targetInfo.size(), 4u);
    EXPECT_FALSE(ntlm::parseChallenge(ntlm::Bytes(10, 0)));
    EXPECT_EQ(ntlm::utf16le("aé"), (ntlm::Bytes{'a', 0, 0xe9, 0}));
}

TEST(NetDigest, Rfc7616Vectors) {
    const std::string nonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
    const std::string cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
    EXPECT_EQ(digestResponse("MD5", "Mufasa", "http-auth@example.org", "Circle of Life", "GET",
                             "/dir/index.html", nonce, "00000001", cnonce, "auth"),
              "8ca523f5e9506fed4657c9700eebdbec");
    EXPECT_EQ(digestResponse("SHA-256", "Mufasa", "http-auth@example.org", "Circle of Life", "GET",
                             "/dir/index.html", nonce, "00000001", cnonce, "auth"),
              "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
}

TEST(NetDigest, AppliesTheChallengeAndCountsNonces) {
    auto auth = HttpAuthentication::create(head(
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"http-auth@example.org\", "
        "qop=\"auth, auth-int\", algorithm=MD5, "
        "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
        "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"\r\n\r\n"));
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->method(), "Digest");
    EXPECT_EQ(auth->realm(), "http-auth@example.org");
    auth->setClientNonceForTesting("f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
    auto m = get("http://www.example.org/dir/index.html");
    ASSERT_TRUE(auth->apply(m, {"Mufasa", "Circle of Life", ""}));
    std::string v = *m.header("Authorization");
    EXPECT_NE(v.find("response=\"8ca523f5e9506fed4657c9700eebdbec\""), std::string::npos) << v;
    EXPECT_NE(v.find("nc=00000001"), std::string::npos);
    EXPECT_NE(v.find("opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\""), std::string::npos);
    ASSERT_TRUE(auth->apply(m, {"Mufasa", "Circle of Life", ""}));
    EXPECT_NE(m.header("Authorization")->find("nc=00000002"), std::string::npos);
}

TEST(NetAuthentication, ValidityAfterLaterChallenges) {
    const std::string basic = "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n";
    auto b = HttpAuthentication::create(head(basic));
    ASSERT_TRUE(b);
    b->update(head(basic));
    EXPECT_TRUE(b->isValid()) << "a challenge before any answer changes nothing";
    auto m = get("http://h/");
    ASSERT_TRUE(b->apply(m, {"Aladdin", "open sesame", ""}));
    EXPECT_EQ(m.header("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    b->update(head(basic));
    EXPECT_FALSE(b->isValid());
    EXPECT_EQ(b->error()->code(), kHttpCredentialsRejected);
    EXPECT_FALSE(b->apply(m, {"Aladdin", "x", ""}));

    auto digest = [](const std::string& extra) {
        return head(
            "HTTP/1.1 401 No\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n2\", qop=\"auth\"" +
            extra + "\r\n\r\n");
    };
    auto d = HttpAuthentication::create(digest(""));
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->apply(m, {"u", "p", ""}));
    d->update(digest(", stale=TRUE"));
    EXPECT_TRUE(d->isValid());
    ASSERT_TRUE(d->apply(m, {"u", "p", ""}));
    EXPECT_NE(m.header("Authorization")->find("nc=00000001"), std::string::npos)
        << "a new nonce restarts the count";
    d->update(digest(""));
    EXPECT_FALSE(d->isValid());

    auto n = HttpAuthentication::create(head("HTTP/1.1 401 No\r\nWWW-Authenticate: NTLM\r\n\r\n"));
    ASSERT_TRUE(n);
    EXPECT_TRUE(n->requiresAccountDomain());
    ASSERT_TRUE(n->apply(m, {"u", "p", "D"}));
    EXPECT_EQ(m.header("Authorization")->substr(0, 9), "NTLM TlRM");
    n->update(head("HTTP/1.1 401 No\r\nWWW-Authenticate: NTLM\r\n\r\n"));
    EXPECT_TRUE(n->isValid());
}

TEST(NetAuthentication, NtlmAnswersTheServersChallenge) {
    auto n = HttpAuthentication::create(head("HTTP/1.1 401 No\r\nWWW-Authenticate: NTLM\r\n\r\n"));
    ASSERT_TRUE(n);
    ntlm::Bytes type2(48, 0);
    std::memcpy(type2.data(), "NTLMSSP", 8);
    type2[8] = 2;
    for (int i = 0; i < 8; ++i) type2[24 + i] = static_cast<uint8_t>(i);
    std::string b64 = crypto::Base64::encode(std::string(type2.begin(), type2.end()));
    n->update(head("HTTP/1.1 401 No\r\nWWW-Authenticate: NTLM " + b64 + "\r\n\r\n"));
    n->setNtlmClientChallengeForTesting({1, 2, 3, 4, 5, 6, 7, 8}, 42);
    auto m = get("http://h/");
    ASSERT_TRUE(n->apply(m, {"user", "pw", "DOM"}));
    auto decoded = crypto::Base64::decode(m.header("Authorization")->substr(5));
    ASSERT_TRUE(decoded);
    ntlm::Bytes type3 = *decoded;
    ASSERT_GE(type3.size(), 64u);
    EXPECT_EQ(type3[8], 3);
    std::string text(type3.begin(), type3.end());
    auto user16 = ntlm::utf16le("user");
    EXPECT_NE(text.find(std::string(user16.begin(), user16.end())), std::string::npos);
}

TEST(NetAuthentication, PrefersNtlmThenDigestThenBasic) {
    auto pick = [](const std::string& fields) {
        auto a = HttpAuthentication::create(head("HTTP/1.1 401 No\r\n" + fields + "\r\n"));
        return a ? a->method() : std::string("none");
    };
    EXPECT_EQ(pick("WWW-Authenticate: Basic realm=\"a\", Digest realm=\"b\", nonce=\"x\"\r\n"),
              "Digest");
    EXPECT_EQ(pick("WWW-Authenticate: Basic realm=\"a\"\r\nWWW-Authenticate: NTLM\r\n"), "NTLM");
    EXPECT_EQ(pick("WWW-Authenticate: Digest realm=\"b\", nonce=\"x\", qop=\"auth-int\", Basic "
                   "realm=\"a\"\r\n"),
              "Basic")
        << "a Digest we cannot answer is passed over";
    EXPECT_EQ(pick("WWW-Authenticate: Negotiate\r\n"), "none");
    EXPECT_EQ(pick("Proxy-Authenticate: Basic realm=\"p\"\r\n"), "none")
        << "a 401 reads WWW-Authenticate";
    auto proxy = HttpAuthentication::create(
        head("HTTP/1.1 407 Proxy\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n"));
    ASSERT_TRUE(proxy);
    auto m = get("http://h/");
    ASSERT_TRUE(proxy->apply(m, {"a", "b", ""}));
    EXPECT_TRUE(m.header("Proxy-Authorization"));
    EXPECT_FALSE(m.header("Authorization"));
}

TEST(NetAuthentication, RefusesCredentialsThatWouldBreakTheHeader) {
    auto b = HttpAuthentication::create(head("HTTP/1.1 401 No\r\nWWW-Authenticate: Basic\r\n\r\n"));
    ASSERT_TRUE(b);
    auto m = get("http://h/");
    EXPECT_FALSE(b->apply(m, {"", "p", ""}));
    EXPECT_FALSE(b->apply(m, {"a:b", "p", ""}));
    EXPECT_FALSE(b->apply(m, {"a", "p\r\nX: y", ""}));
    EXPECT_FALSE(m.header("Authorization"));
}

TEST(NetAuthChallenge, ParsesListsToken68AndQuotedStrings) {
    auto all = AuthChallenge::parse(
        {"Newauth realm=\"apps\", type=1, title=\"Login to \\\"apps\\\"\", Basic realm=\"simple\"",
         "NTLM TlRMTVNTUAACAAAA==, Bearer"});
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].scheme, "Newauth");
    EXPECT_EQ(all[0].param("TITLE"), "Login to \"apps\"");
    EXPECT_EQ(all[0].param("type"), "1");
    EXPECT_EQ(all[1].param("realm"), "simple");
    EXPECT_EQ(all[2].token68, "TlRMTVNTUAACAAAA==");
    EXPECT_EQ(all[3].scheme, "Bearer");
    EXPECT_TRUE(AuthChallenge::parse({",,, ", "=\"x\""}).size() <= 1);
}
