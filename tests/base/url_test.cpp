#include "base/Url.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace base {
void PrintTo(const Url& url, std::ostream* out) {
    *out << url.absoluteString();
}
namespace {

Url parsed(std::string_view text) {
    std::optional<Url> url = Url::parse(text);
    EXPECT_TRUE(url) << text;
    return url.value_or(Url());
}

TEST(UrlTest, SplitsEveryComponent) {
    Url url = parsed("https://jo%40x:p%3Ass@Example.com:8443/a/b%20c;p?x=1&y=%2F#frag/?");
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_TRUE(url.isAbsolute());
    EXPECT_EQ(url.user(), "jo@x");
    EXPECT_EQ(url.password(), "p:ss");
    EXPECT_EQ(url.host(), "Example.com");
    EXPECT_EQ(url.port(), 8443);
    EXPECT_EQ(url.path(), "/a/b%20c;p");
    EXPECT_EQ(url.query(), "x=1&y=%2F");
    EXPECT_EQ(url.fragment(), "frag/?");
}

TEST(UrlTest, AbsentAndEmptyComponentsDiffer) {
    Url bare = parsed("http://h");
    EXPECT_FALSE(bare.user());
    EXPECT_FALSE(bare.password());
    EXPECT_FALSE(bare.port());
    EXPECT_EQ(bare.path(), "");
    EXPECT_FALSE(bare.query());
    EXPECT_FALSE(bare.fragment());

    Url empty = parsed("http://@h:/?#");
    EXPECT_EQ(empty.user(), "");
    EXPECT_FALSE(empty.password());
    EXPECT_FALSE(empty.port());
    EXPECT_EQ(empty.query(), "");
    EXPECT_EQ(empty.fragment(), "");

    Url userOnly = parsed("ftp://anon:@h");
    EXPECT_EQ(userOnly.user(), "anon");
    EXPECT_EQ(userOnly.password(), "");

    Url file = parsed("file:///tmp/x");
    EXPECT_TRUE(file.hasAuthority());
    EXPECT_EQ(file.host(), "");
    EXPECT_EQ(file.path(), "/tmp/x");
}

TEST(UrlTest, IpLiteralsAndPorts) {
    Url v6 = parsed("http://[::1]:80/");
    EXPECT_EQ(v6.host(), "::1");
    EXPECT_EQ(v6.port(), 80);
    EXPECT_EQ(parsed("http://[2001:db8::7]").host(), "2001:db8::7");
    EXPECT_EQ(parsed("http://[v1.fe80::a+en1]/").host(), "v1.fe80::a+en1");
    EXPECT_EQ(parsed("http://h:065535").port(), 65535);
    EXPECT_EQ(parsed("http://h:0").port(), 0);
}

TEST(UrlTest, TextComesBackUnchanged) {
    for (const char* text :
         {"https://jo:pw@Example.com:8443/a/b%20c?x=1#f", "http://[::1]:8080/x", "mailto:a@b.c",
          "urn:isbn:0451450523", "file:///tmp/x", "//host/p", "/abs/path", "rel/path?q", "",
          "#only", "?only", "http://h:/", "quorvabc123://authorized?code=1&state=x"}) {
        EXPECT_EQ(parsed(text).absoluteString(), text);
    }
}

TEST(UrlTest, RejectsWhatIsNoUrl) {
    for (const char* text : {"http://exa mple.com/",
                             "http://h/a b",
                             "1http://h",
                             ":nothing",
                             "http://h:65536/",
                             "http://h:99999999999999999999/",
                             "http://h:8x/",
                             "http://[::1/",
                             "http://[::1]x/",
                             "http://[not-an-ip]/",
                             "http://[::1]:80:80/",
                             "http://a@b@c/",
                             "http://h/%",
                             "http://h/%2",
                             "http://h/%zz",
                             "http://h/#a#b",
                             "http://h/<x>",
                             "http://h/\"",
                             "http://h/\\x",
                             "http://h/{}",
                             "http://h/|",
                             "http://h/^",
                             "http://h/`",
                             "http://h\x01/",
                             "http://h/\x7f",
                             "http://h/caf\xc3\xa9",
                             "a:b[c]",
                             "http://h?[",
                             "bad scheme://h",
                             "ht%74p://h",
                             "a:b:c/d/x y",
                             "foo:bar/../%g"}) {
        EXPECT_FALSE(Url::parse(text)) << text;
    }
    EXPECT_FALSE(Url::parse(std::string_view("http://h/\0", 10)));
    // A relative path whose first segment holds a colon would read as a scheme.
    EXPECT_FALSE(Url::parse("1a:b/c"));
    EXPECT_TRUE(Url::parse("./1a:b/c"));
}

TEST(UrlTest, CapsTheLength) {
    std::string path(Url::kMaxLength - 9, 'a');
    EXPECT_TRUE(Url::parse("http://h/" + path));
    EXPECT_FALSE(Url::parse("http://h/" + path + "a"));
}

// The examples of RFC 3986 section 5.4.
TEST(UrlTest, ResolvesTheStandardExamples) {
    const Url base = parsed("http://a/b/c/d;p?q");
    const std::pair<const char*, const char*> cases[] = {
        // Normal examples.
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples.
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (auto [reference, expected] : cases) {
        std::optional<Url> target = base.resolving(reference);
        ASSERT_TRUE(target) << reference;
        EXPECT_EQ(target->absoluteString(), expected) << reference;
    }
    EXPECT_FALSE(base.resolving("g h"));
}

TEST(UrlTest, ResolvesAgainstAnAuthorityWithEmptyPath) {
    EXPECT_EQ(parsed("http://a").resolving("g")->absoluteString(), "http://a/g");
    EXPECT_EQ(parsed("http://a?q").resolving("#f")->absoluteString(), "http://a?q#f");
    EXPECT_EQ(parsed("http://u:p@a:1/x/y").resolving("//b/../c")->absoluteString(), "http://b/c");
}

TEST(UrlTest, ResolvedTextParsesBackToTheSameTarget) {
    // Dot removal would otherwise turn a path into an authority or a scheme.
    Url target = *parsed("x:/a").resolving("x:/.//g");
    EXPECT_EQ(target.absoluteString(), "x:/.//g");
    EXPECT_FALSE(target.hasAuthority());
    EXPECT_EQ(Url::parse(target.absoluteString()), target);

    Url relative = *parsed("c").resolving("./a:b");
    EXPECT_EQ(relative.absoluteString(), "./a:b");
    EXPECT_EQ(Url::parse(relative.absoluteString()), relative);
}

TEST(UrlTest, LoopbackHosts) {
    for (const char* text : {"http://localhost/", "http://LOCALHOST:8080", "http://api.localhost/",
                             "http://localhost./", "http://a.b.LocalHost", "http://127.0.0.1/",
                             "http://127.255.3.4:9/", "http://[::1]/", "http://[0:0:0:0:0:0:0:1]/",
                             "http://[::ffff:127.0.0.1]/", "http://%6cocalhost/"}) {
        EXPECT_TRUE(parsed(text).isLoopback()) << text;
    }
    for (const char* text :
         {"http://example.com/", "http://localhost.example.com/", "http://notlocalhost/",
          "http://128.0.0.1/", "http://127.0.0/", "http://127.0.0.1.5/", "http://0127.0.0.1/",
          "http://127.0.0.256/", "http://[::2]/", "http://[::ffff:10.0.0.1]/", "file:///tmp",
          "/relative", "http://10.127.0.0/"}) {
        EXPECT_FALSE(parsed(text).isLoopback()) << text;
    }
}

TEST(UrlTest, PercentEncodingRoundTrips) {
    EXPECT_EQ(Url::percentEncode("a b/c?d=é~_.-"), "a%20b%2Fc%3Fd%3D%C3%A9~_.-");
    EXPECT_EQ(Url::percentEncode("a b/c", "/"), "a%20b/c");
    EXPECT_EQ(Url::percentEncode(std::string_view("\0x", 2)), "%00x");
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    EXPECT_EQ(Url::percentDecode(Url::percentEncode(all)), all);
    EXPECT_EQ(Url::percentDecode("%41%2f%2F+x"), "A//+x");
    for (const char* bad : {"%", "%4", "%4g", "abc%", "%%41"}) {
        EXPECT_FALSE(Url::percentDecode(bad)) << bad;
    }
}

}  // namespace
}  // namespace base
