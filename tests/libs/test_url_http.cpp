// DownloadFile over HTTP against scripted loopback servers: URLs and
// options as the server sees them, status lines, headers, redirects, the
// three body forms, files, silent failure and the progress callback.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/tempdir.h"
#include "url_fixture.h"

namespace {

using urltest::Answer;
using urltest::Outcome;
using urltest::ScriptedServer;
using vltest::Nil;
using vltest::Table;

using UrlHttp = urltest::UrlTest;

// The smallest complete answer: the declared length 2 matches the body "ok", so the client need
// not wait for the connection to close.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// The text before the first line end, or the whole text if there is none.
std::string RequestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

std::string Header(const std::string& request, const std::string& name) {
    // The leading line end anchors the name to the start of a header line, so "Agent" does not
    // match inside "User-Agent". The comparison is exact in case, which also checks how the client
    // spells its headers.
    const size_t at = request.find("\r\n" + name + ": ");
    // A marker that differs from an empty value, so a test can tell an absent header from a blank
    // one.
    if (at == std::string::npos) return "<none>";
    // The 4 covers the line end before the name and the colon and space after it.
    const size_t start = at + name.size() + 4;
    return request.substr(start, request.find("\r\n", start) - start);
}

TEST_F(UrlHttp, UrlsAndOptionsAsTheServerSeesThem) {
    ScriptedServer server(Answer(kOk));
    const std::string port = std::to_string(server.port());
    struct Row {
        std::string url;
        vltest::Value options;
        std::string requestLine;
        std::string host;
    };
    // A percent sign in the caller's URL is itself encoded, so "/%41" is sent as "/%2541". A
    // fragment is cut off and not sent, and an empty path becomes "/", also in front of a query.
    // Behind a proxy the request line carries the full URL as given, without the added slash, and
    // the Host header names the target, not the proxy.
    const Row rows[] = {
        {"http://127.0.0.1:" + port + "/a b", Nil, "GET /a%20b HTTP/1.1", "127.0.0.1"},
        {"http://127.0.0.1:" + port + "/%41", Nil, "GET /%2541 HTTP/1.1", "127.0.0.1"},
        {"http://127.0.0.1:" + port + "/~x?q=1&r", Nil, "GET /%7ex?q=1&r HTTP/1.1", "127.0.0.1"},
        {"http://127.0.0.1:" + port, Nil, "GET / HTTP/1.1", "127.0.0.1"},
        {"http://127.0.0.1:" + port + "?q=1", Nil, "GET /?q=1 HTTP/1.1", "127.0.0.1"},
        {"http://127.0.0.1:" + port + "?q=a/b@c", Nil, "GET /?q=a/b@c HTTP/1.1", "127.0.0.1"},
        {"http://127.0.0.1:" + port + "#top", Nil, "GET / HTTP/1.1", "127.0.0.1"},
        {"http://127.0.0.1:" + port + "/p?q#f?g/h", Nil, "GET /p?q HTTP/1.1", "127.0.0.1"},
        {"HTTP://127.0.0.1:" + port + "/X", Nil, "GET /X HTTP/1.1", "127.0.0.1"},
        {"http://127.0.0.1:" + port + "/p", Table{{"post", "a=1&b"}, {"useragent", "Agent 1"}},
         "POST /p HTTP/1.1", "127.0.0.1"},
        {"http://example.test/proxied", Table{{"proxy", "HTTP://127.0.0.1:" + port}},
         "GET http://example.test/proxied HTTP/1.1", "example.test"},
        {"http://example.test?q=1#f", Table{{"proxy", "http://127.0.0.1:" + port}},
         "GET http://example.test?q=1 HTTP/1.1", "example.test"},
        {"http://example.test:8080", Table{{"proxy", "http://127.0.0.1:" + port}},
         "GET http://example.test:8080 HTTP/1.1", "example.test:8080"},
    };
    size_t n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        const vltest::Result r = Call("DownloadFile", row.url, row.options);
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r[0], "ok");
        EXPECT_EQ(r[1], 2);
        // One connection per row on the shared server, so the last of n records is the request of
        // row n.
        const std::string request = server.Records(++n).back();
        EXPECT_EQ(RequestLine(request), row.requestLine);
        EXPECT_EQ(Header(request, "Host"), row.host);
    }
    // The records are picked by row position below: 0 is the first row and 9 the one with "post".
    // A row inserted before that one moves the index.
    const std::vector<std::string> records = server.Records(n);
    EXPECT_EQ(Header(records[0], "User-Agent"), "Vantaloom 5.3");
    EXPECT_EQ(Header(records[0], "Connection"), "close, TE");
    EXPECT_EQ(Header(records[0], "TE"), "trailers");
    // The POST server sees exactly Content-Length bytes and nothing after.
    const std::string& post = records[9];
    EXPECT_EQ(post.substr(post.find("\r\n\r\n")), "\r\n\r\na=1&b");
    // "a=1&b" is five bytes long.
    EXPECT_EQ(Header(post, "Content-Length"), "5");
    // Sent when "post" is given without a "posttype" option.
    EXPECT_EQ(Header(post, "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(Header(post, "User-Agent"), "Agent 1");
}

TEST_F(UrlHttp, RefusedUrlsAndOptions) {
    // Long enough to be refused as user name, password, agent, post type or proxy host. The file
    // name has a larger limit and gets 1024 characters of its own.
    const std::string tooLong(256, 'x');
    struct Row {
        const char* what;
        int upload;
        std::string url;
        vltest::Value options;
        int code;
    };
    // A well-formed URL for the rows that test an option. Those rows expect ERR_WRONGUSAGE and not
    // a network error, so the options have to be checked before connecting.
    const std::string url = "http://127.0.0.1:1/";
    const Row rows[] = {
        {"https", 0, "https://127.0.0.1/", Nil, ERR_UNKPROTOCOL},
        {"no scheme", 0, "127.0.0.1/x", Nil, ERR_UNKPROTOCOL},
        {"user information in http", 0, "http://u:p@127.0.0.1/", Nil, ERR_BADURL},
        {"user information behind a proxy", 0, "http://u:p@host/", Table{{"proxy", "http://127.0.0.1:1"}},
         ERR_BADURL},
        {"no digit after the port colon", 0, "http://127.0.0.1:x/", Nil, ERR_BADURL},
        {"an IPv6 literal", 0, "http://[::1]:80/", Nil, ERR_BADURL},
        {"user information before a query", 0, "http://u@127.0.0.1?q", Nil, ERR_BADURL},
        {"ftp user without password", 0, "ftp://user@127.0.0.1/f", Nil, ERR_BADURL},
        {"ftp colon first", 0, "ftp://:pw@127.0.0.1/f", Nil, ERR_BADURL},
        {"ftp colon before @ only after it", 0, "ftp://user@127.0.0.1:21/f", Nil, ERR_BADURL},
        {"ftp colon then @", 0, "ftp://user:@127.0.0.1/f", Nil, ERR_BADURL},
        {"ftp user too long", 0, "ftp://" + tooLong + ":pw@127.0.0.1/f", Nil, ERR_BADURL},
        {"ftp password too long", 0, "ftp://u:" + tooLong + "@127.0.0.1/f", Nil, ERR_BADURL},
        {"type x", 0, "ftp://127.0.0.1/file;type=x", Nil, ERR_BADURL},
        {"empty post", 0, url, Table{{"post", ""}}, ERR_WRONGUSAGE},
        {"empty data", 1, "ftp://127.0.0.1/f", Table{{"data", ""}}, ERR_WRONGUSAGE},
        {"bad transfermode", 0, url, Table{{"transfermode", 98}}, ERR_WRONGUSAGE},
        {"upload over http", 1, url, Table{{"data", "x"}}, ERR_WRONGUSAGE},
        {"proxy for ftp", 0, "ftp://127.0.0.1/f", Table{{"proxy", "http://127.0.0.1:1"}}, ERR_WRONGUSAGE},
        {"proxy without http://", 0, url, Table{{"proxy", "127.0.0.1:1"}}, ERR_WRONGUSAGE},
        {"data with file", 1, "ftp://127.0.0.1/f", Table{{"data", "x"}, {"file", "f"}}, ERR_WRONGUSAGE},
        {"useragent too long", 0, url, Table{{"useragent", tooLong}}, ERR_WRONGUSAGE},
        {"posttype too long", 0, url, Table{{"post", "a"}, {"posttype", tooLong}}, ERR_WRONGUSAGE},
        {"proxy too long", 0, url, Table{{"proxy", "http://" + tooLong}}, ERR_WRONGUSAGE},
        {"file too long", 0, url, Table{{"file", std::string(1024, 'f')}}, ERR_WRONGUSAGE},
        {"useragent with a line end", 0, url, Table{{"useragent", "a\r\nX-Evil: 1"}}, ERR_WRONGUSAGE},
        {"posttype with a line end", 0, url, Table{{"post", "a"}, {"posttype", "t\nX: y"}}, ERR_WRONGUSAGE},
        {"upload file missing", 1, "ftp://127.0.0.1/f", Table{{"file", "/nonexistent/in"}}, ERR_READFILE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const char* command = row.upload ? "UploadFile" : "DownloadFile";
        // Neither command should get as far as a transfer, so no server is started in this test.
        const vltest::Result r = Call(command, row.url, row.options);
        EXPECT_EQ(r.code, row.code) << r.message;
    }
    // Silent failure covers them too.
    const vltest::Result r = h.Call("DownloadFile", {"https://x/", Table{{"silentfail", 1}}});
    // With "silentfail" the call succeeds: the message takes the place of the data, and -1 takes
    // the place of the length.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r[0], "Unknown protocol in URL!");
    EXPECT_EQ(r[1], -1);
}

// A server whose connections answer with the responses in turn, starting
// again after the last.
ScriptedServer::Handler Responses(std::vector<std::string> responses) {
    // The list is captured by value because the handler runs after this function has returned.
    return [responses](int fd, int index, std::string* record) {
        *record = urltest::ReadRequest(fd);
        // The connection index wraps around the list: with six responses, index 6 gets the first
        // one again.
        urltest::Send(fd, responses[size_t(index) % responses.size()]);
        // Closes only the sending side. A client reading a body without a length sees its end,
        // while the rest of its request can still be read.
        shutdown(fd, SHUT_WR);
        urltest::Drain(fd);
    };
}

TEST_F(UrlHttp, Responses) {
    // Used as a header value, where it must exceed the space for one line and give ERR_MEM. The
    // body of the same size must arrive whole, so that limit does not apply to data.
    const std::string bigLine(40000, 'h');
    const std::string noLength(40000, 'n');
    struct Row {
        // Names the row in a failure. The error pages 404 and 500 count as successful downloads of
        // their body, whereas 204, 304 and 101 are errors that carry the status as their number.
        const char* what;
        std::string response;
        int code;
        std::string message;  // or the data
        double length;
    };
    // The large numbers sit at the edges. The chunk size 10000000000000000 is hexadecimal for
    // 2^64, one more than 64 bits can hold. The Content-Length 9223372036854775808 is 2^63, one
    // more than a signed 64-bit number can hold, so both are refused while parsing.
    // 9000000000000000000 still fits, so it is accepted and fails only when the connection closes
    // after three bytes. An empty body is an error without a length but fine with Content-Length
    // 0.
    const Row rows[] = {
        {"100 Continue skipped", "HTTP/1.1 100 Continue\r\nX: y\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
         0, "abc", 3},
        {"404 page as data", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", 0, "gone", 4},
        {"500 page as data", "HTTP/1.0 500 Oops\r\n\r\nbroken", 0, "broken", 6},
        {"chunks 5, 3, 0",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n3;x=y\r\nfgh\r\n0\r\n\r\n",
         0, "abcdefgh", 8},
        {"chunked without the space", "HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", 0,
         "ab", 2},
        {"names in any case, blanks skipped", "HTTP/1.1 200 OK\r\ncontent-LENGTH: \t 3  \r\n\r\nxyzzy", 0, "xyz", 3},
        {"chunk size g", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\ng\r\n", ERR_HTTPERROR,
         "HTTP error 3000 occurred!", 0},
        {"chunk size overflows", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
         ERR_HTTPERROR, "HTTP error 3000 occurred!", 0},
        {"chunk size with junk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5x\r\nabcde\r\n",
         ERR_HTTPERROR, "HTTP error 3000 occurred!", 0},
        {"40000 bytes without a length", "HTTP/1.1 200 OK\r\n\r\n" + noLength, 0, noLength, 40000},
        {"empty body without a length", "HTTP/1.1 200 OK\r\n\r\n", ERR_RECVCLOSED,
         "Remote server has closed the connection!", 0},
        {"Content-Length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, "", 0},
        {"Content-Length junk", "HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n", ERR_HTTPERROR,
         "HTTP error 1004 occurred!", 0},
        {"Content-Length negative", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", ERR_HTTPERROR,
         "HTTP error 1004 occurred!", 0},
        {"Content-Length overflows", "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\n",
         ERR_HTTPERROR, "HTTP error 1004 occurred!", 0},
        {"Content-Length beyond the body", "HTTP/1.1 200 OK\r\nContent-Length: 9000000000000000000\r\n\r\nabc",
         ERR_RECVCLOSED, "Remote server has closed the connection!", 0},
        {"not HTTP", "HTP/1.1 200 OK\r\n\r\n", ERR_HTTPERROR, "HTTP error 1001 occurred!", 0},
        {"no version", "HTTP/x 200 OK\r\n\r\n", ERR_HTTPERROR, "HTTP error 1002 occurred!", 0},
        {"no space", "HTTP/1.1-200 OK\r\n\r\n", ERR_HTTPERROR, "HTTP error 1003 occurred!", 0},
        {"unknown transfer encoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", ERR_HTTPTE,
         "Unsupported HTTP transfer mode!", 0},
        {"header line beyond its area", "HTTP/1.1 200 OK\r\nX: " + bigLine + "\r\n\r\n", ERR_MEM, "Out of memory!",
         0},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", ERR_HTTPERROR, "HTTP error 204 occurred!", 0},
        {"304", "HTTP/1.1 304 Not Modified\r\n\r\n", ERR_HTTPERROR, "HTTP error 304 occurred!", 0},
        {"101", "HTTP/1.1 101 Switching\r\n\r\n", ERR_HTTPERROR, "HTTP error 101 occurred!", 0},
        {"closed before the status", "", ERR_RECVCLOSED, "Remote server has closed the connection!", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh server for each row, so that connection 0 gets the row's only response.
        ScriptedServer server(Responses({row.response}));
        const vltest::Result r = h.Call("DownloadFile", {Local(server.port(), "/x")});
        EXPECT_EQ(r.code, row.code) << r.message;
        if (row.code != 0) {
            EXPECT_EQ(r.message, row.message);
        } else {
            // For a successful row the message column holds the expected data: the two chunks of 5
            // and 3 bytes give "abcdefgh" and the length 8, and "xyzzy" with a declared length of
            // 3 gives "xyz".
            EXPECT_EQ(r[0], row.message);
            EXPECT_EQ(r[1], row.length);
        }
    }
}

TEST_F(UrlHttp, NotFoundWithFail404NamesThePath) {
    ScriptedServer server(Responses({"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"}));
    // The option turns a 404 page, otherwise returned as data, into an error. The message contains
    // the path without the host.
    const vltest::Result r = h.Call("DownloadFile", {Local(server.port(), "/missing/file"), Table{{"fail404", 1}}});
    EXPECT_EQ(r.code, ERR_FILENOTFOUND);
    EXPECT_EQ(r.message, "File /missing/file not found on this server!");
}

std::string Redirect(int status, const std::string& location, const std::string& body) {
    // The body gets its own length, so a redirect that is not followed is still a complete
    // download with a body the test can recognise.
    return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(UrlHttp, Redirects) {
    // To another host and path.
    {
        vlhost::SetResolver(&TableResolver::table);
        // The invented host name resolves to the loopback address, so a redirect to another host
        // can be followed without a real name server.
        TableResolver::names["other.test"] = {"other.test", {}, {INADDR_LOOPBACK}};
        ScriptedServer target(Answer(kOk));
        ScriptedServer first(
            Responses({Redirect(302, "http://other.test:" + std::to_string(target.port()) + "/other?x", "moved")}));
        const vltest::Result r = h.Call("DownloadFile", {Local(first.port(), "/start")});
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_EQ(r[0], "ok");
        const std::string request = target.Records(1)[0];
        EXPECT_EQ(RequestLine(request), "GET /other?x HTTP/1.1");
        // After the redirect the Host header must name the new host and not the one of the first
        // request.
        EXPECT_EQ(Header(request, "Host"), "other.test");
    }
    // Five followed, the sixth's body returned; relative Locations
    // resolved; "redirect" 0 returns the first body.
    {
        std::vector<std::string> responses;
        // Each Location is resolved against the URL that returned it. Starting at /a/b, "r1" gives
        // /a/r1, "/dir/r2" replaces the path, "../r3" climbs to /r3, "./sub/r4" gives /sub/r4, and
        // "r5" gives /sub/r5. "r6" is not requested, because five redirects have been followed by
        // then. The escape "%41" is passed on unchanged here, unlike one in the caller's URL.
        const char* locations[] = {"r1", "/dir/r2", "../r3?q=%41", "./sub/r4", "r5", "r6"};
        const int statuses[] = {302, 301, 302, 301, 301, 302};
        for (int i = 0; i < 6; i++) {
            responses.push_back(Redirect(statuses[i], locations[i], "stub" + std::to_string(i)));
        }
        ScriptedServer server(Responses(responses));
        const vltest::Result r = h.Call("DownloadFile", {Local(server.port(), "/a/b")});
        ASSERT_TRUE(r.ok()) << r.message;
        // The sixth answer has index 5, and its body is the result although it is a redirect too.
        EXPECT_EQ(r[0], "stub5");
        std::vector<std::string> lines;
        for (const std::string& request : server.Records(6)) lines.push_back(RequestLine(request));
        EXPECT_EQ(lines, (std::vector<std::string>{"GET /a/b HTTP/1.1", "GET /a/r1 HTTP/1.1", "GET /dir/r2 HTTP/1.1",
                                                   "GET /r3?q=%41 HTTP/1.1", "GET /sub/r4 HTTP/1.1",
                                                   "GET /sub/r5 HTTP/1.1"}));

        // This is the seventh connection, so the index wraps to the first response. That works
        // only because the download above made exactly six.
        const vltest::Result once = h.Call("DownloadFile", {Local(server.port(), "/a/b"), Table{{"redirect", 0}}});
        ASSERT_TRUE(once.ok()) << once.message;
        EXPECT_EQ(once[0], "stub0");
    }
}

TEST_F(UrlHttp, OnlyMovesAreFollowedAndNeverWithThePost) {
    // 301 and 302 are followed with a GET without the data; 303, 307 and
    // 308 are not followed, so a POST's data never goes to the host they
    // name: their body is the result.
    vlhost::SetResolver(&TableResolver::table);
    TableResolver::names["other.test"] = {"other.test", {}, {INADDR_LOOPBACK}};
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        // Stands in for the other host, so whatever reaches it can be inspected. Both servers are
        // new for each status.
        ScriptedServer other(Answer(kOk));
        const std::string elsewhere = "http://other.test:" + std::to_string(other.port()) + "/next";
        ScriptedServer server(Responses({Redirect(status, elsewhere, "stub")}));
        const vltest::Result r = h.Call("DownloadFile", {Local(server.port(), "/form"), Table{{"post", "k=v"}}});
        ASSERT_TRUE(r.ok()) << r.message;
        const bool followed = status == 301 || status == 302;
        EXPECT_EQ(r[0], followed ? "ok" : "stub");
        // The first server must see a single request, the one with the data.
        EXPECT_EQ(server.Records(1).size(), 1u);
        EXPECT_TRUE(server.Records(1)[0].ends_with("\r\n\r\nk=v"));
        if (!followed) {
            // Asks for what has been recorded without expecting a connection: the other host must
            // not have been contacted.
            EXPECT_TRUE(other.Records(0).empty());
            continue;
        }
        const std::string request = other.Records(1)[0];
        EXPECT_EQ(RequestLine(request), "GET /next HTTP/1.1");
        // The following GET has neither a length header nor anything after the blank line, so the
        // posted data is gone completely.
        EXPECT_EQ(Header(request, "Content-Length"), "<none>");
        EXPECT_TRUE(request.ends_with("\r\n\r\n"));
    }
}

TEST_F(UrlHttp, IntoAFile) {
    vltest::TempDir temp("vlurl");
    const std::string file = temp.path() + "/out.bin";
    // A refused head makes no file.
    {
        ScriptedServer server(Responses({"HTTP/1.1 204 No Content\r\n\r\n"}));
        EXPECT_EQ(h.Call("DownloadFile", {Local(server.port()), Table{{"file", file}}}).code, ERR_HTTPERROR);
        // The output file may be created only after the response head has been accepted, so a
        // refused download leaves nothing behind.
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    const std::string body(100000, 'b');
    // The same body in all three forms: with a length, ended by closing, and as one chunk whose
    // size 186a0 is hexadecimal for 100000.
    for (const std::string& response :
         {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body, "HTTP/1.1 200 OK\r\n\r\n" + body,
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n186a0\r\n" + body + "\r\n0\r\n\r\n"}) {
        ScriptedServer server(Responses({response}));
        const vltest::Result r = h.Call("DownloadFile", {Local(server.port()), Table{{"file", file}}});
        ASSERT_TRUE(r.ok()) << r.message;
        // The data goes to the file, so the first result is empty, while the second still gives
        // the full length.
        EXPECT_EQ(r[0], "");
        EXPECT_EQ(r[1], 100000);
        std::ifstream in(file, std::ios::binary);
        // Every round writes to the same path, so an equal body also shows that the file was
        // replaced and not appended to.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body);
    }
    ScriptedServer server(Answer(kOk));
    // The directory "no" does not exist, so the file cannot be created even though the response
    // itself is fine.
    const vltest::Result r = h.Call("DownloadFile", {Local(server.port()), Table{{"file", temp.path() + "/no/dir"}}});
    EXPECT_EQ(r.code, ERR_WRITEFILE);
    EXPECT_EQ(r.message, "Cannot write to file " + temp.path() + "/no/dir !");
}

TEST_F(UrlHttp, SilentFailure) {
    const vltest::Result r =
        h.Call("DownloadFile", {Local(vltest::ClosedPort()), Table{{"silentfail", 1}}});
    ASSERT_TRUE(r.ok()) << r.message;
    // Nothing listens on that port, so the connection is refused. The message comes back as data,
    // with -1 as the length.
    EXPECT_EQ(r[0], "The following network error occurred:\nconnection refused");
    EXPECT_EQ(r[1], -1);
}

TEST_F(UrlHttp, ProgressCallback) {
    const std::string body(300000, 'p');
    // Both responses carry the same 300000 bytes; 493e0 is that number in hexadecimal, sent as one
    // chunk.
    for (const std::string& response : {"HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + body,
                                        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n493e0\r\n" + body +
                                            "\r\n0\r\n\r\n"}) {
        // Decides which total to expect, since a chunked answer does not tell its size in advance.
        const bool chunked = response.find("chunked") != std::string::npos;
        SCOPED_TRACE(chunked ? "chunked" : "length");
        // Answering 0 goes on to the end; the total is the length, 0 when
        // chunked.
        {
            ScriptedServer server(Responses({response}));
            // The 0 is the callback's answer on every call, and "mine" is the user data that must
            // reach it.
            const Outcome o = Run(DownloadFileCmd, {Local(server.port()), Table{}}, 0, "mine");
            ASSERT_EQ(o.code, 0) << o.message;
            EXPECT_EQ(o.values[1], 300000);
            ASSERT_FALSE(o.counts.empty());
            EXPECT_EQ(o.counts.back(), 300000);
            EXPECT_EQ(o.totals.back(), chunked ? 0 : 300000);
            EXPECT_EQ(o.userData.back(), "mine");
        }
        // Answering 1 keeps the bytes so far.
        {
            ScriptedServer server(Responses({response}));
            const Outcome o = Run(DownloadFileCmd, {Local(server.port()), Table{}}, 1);
            ASSERT_EQ(o.code, 0) << o.message;
            // One call is enough to stop. The result is the beginning of the body, exactly as long
            // as the count that call was given.
            ASSERT_EQ(o.counts.size(), 1u);
            EXPECT_EQ(o.values[1], o.counts[0]);
            EXPECT_EQ(o.values[0].str(), body.substr(0, size_t(o.counts[0])));
            // Without user data the callback gets no such value, and nothing is recorded.
            EXPECT_TRUE(o.userData.empty());
        }
    }
}

TEST(UrlText, PercentEncodingAndResolving) {
    // With false every percent sign is encoded. Letters, "!", ":" and "/" pass through, bytes from
    // 0x7f upwards are encoded too, and the hexadecimal digits come out in lower case.
    EXPECT_EQ(PercentEncodeURL("http://h/a b~{|}\x7f\x80\xff\"<>%\\^[]`+$,!z", false),
              "http://h/a%20b%7e%7b%7c%7d%7f%80%ff%22%3c%3e%25%5c%5e%5b%5d%60%2b%24%2c!z");
    // With true a complete escape such as "%41" is kept. "%4g" and a single "%" at the end are not
    // valid escapes, so their percent sign becomes "%25".
    EXPECT_EQ(PercentEncodeURL("/a%41%4g%", true), "/a%41%254g%25");
    // A plain reference replaces only what follows the last slash, so "g" turns /a/b/c into
    // /a/b/g. The query of the base is kept just for an empty reference or a bare fragment.
    const char* base = "http://h:1/a/b/c?q";
    // Surplus ".." steps stop at the root, so "../../../g" gives /g. Dot segments are also removed
    // from a reference that has its own scheme, whose spelling is left as it is, and a fragment
    // does not appear in the result.
    const std::pair<const char*, const char*> cases[] = {
        {"g", "http://h:1/a/b/g"},         {"./g", "http://h:1/a/b/g"},      {"g/", "http://h:1/a/b/g/"},
        {"/g", "http://h:1/g"},            {"//other/g", "http://other/g"},  {"?y", "http://h:1/a/b/c?y"},
        {"", "http://h:1/a/b/c?q"},        {"#f", "http://h:1/a/b/c?q"},     {"../g", "http://h:1/a/g"},
        {"../../../g", "http://h:1/g"},    {"g;x=1/../y", "http://h:1/a/b/y"}, {"ftp://x/y/./z", "ftp://x/y/z"},
        {"HTTP://X/../p", "HTTP://X/p"},   {"..", "http://h:1/a/"},
    };
    for (const auto& [reference, resolved] : cases) {
        EXPECT_EQ(ResolveURL(base, reference), resolved) << reference;
    }
    // A base without a path counts as the root, so a slash has to be put between the host and the
    // reference.
    EXPECT_EQ(ResolveURL("http://h", "g"), "http://h/g");
}

}  // namespace
